#include "analysis/header_search.h"

#include <algorithm>
#include <cstdio>

#include "platform/ipv4_address.h"

namespace sigspam {
namespace {

constexpr std::string_view kReceivedFrom = "received: from ";

// Relays need at least this many bytes beyond a bracketed text that is not
// an address before the rest of the line is searched again.
constexpr size_t kMinRestForNextSearch = 10;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

void AppendEntry(std::string_view entry, std::string* field) {
  if (field->size() + entry.size() + 1 > kMaxFieldLength) return;
  field->append(entry);
  field->push_back(';');
}

// The first text between `open` and `close` in `value` that is an IPv4
// address. A bracketed text that is not one (a host name, say) makes the
// search go on after it, as long as enough of the line is left.
bool FindIpBetween(std::string_view value, std::string_view open, std::string_view close,
                   std::string_view* ip) {
  std::string_view searched = value;
  while (true) {
    size_t start = 0;
    size_t length = 0;
    if (!FindBetween(searched, open, close, &start, &length)) return false;
    const std::string_view inner = searched.substr(start, length);
    if (IsIpAddress(inner)) {
      *ip = inner;
      return true;
    }
    if (searched.size() < length + kMinRestForNextSearch) return false;
    searched = searched.substr(start + length);  // from the closing delimiter on
  }
}

}  // namespace

SearchText::SearchText(std::string_view text) : text_(text), lowered_(text) {
  for (char& c : lowered_) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool LineFinder(const SearchText& text, size_t from, std::string_view name, size_t* start,
                size_t* length, std::string* diagnostic) {
  // A search that starts at or beyond the end has nothing to look at.
  if (from >= text.size()) return false;
  const std::string_view lowered = text.lowered();
  size_t position = lowered.find(name, from);
  while (position != std::string_view::npos && position != from &&
         !IsLineEnd(lowered[position - 1])) {
    position = lowered.find(name, position + name.size());
  }
  if (position == std::string_view::npos) {
    char message[128];
    std::snprintf(message, sizeof(message), "LineFinder: couldn't find '%.*s'",
                  static_cast<int>(name.size()), name.data());
    *diagnostic = message;
    return false;
  }
  const size_t valueStart = position + name.size();
  // Only the first kFieldSize + 1 bytes can hold an acceptable line end.
  const std::string_view window = text.text().substr(valueStart, kFieldSize + 1);
  const size_t end = window.find_first_of("\r\n");
  if (end == std::string_view::npos || end > kFieldSize) {
    *diagnostic = "LineFinder: Couldn't find CR or line is too long";
    return false;
  }
  *start = valueStart;
  *length = end;
  return true;
}

bool HeaderAddresses(const SearchText& text, std::string_view name, std::string* field,
                     std::string* diagnostic) {
  field->clear();
  bool found = false;
  size_t from = 0;
  size_t start = 0;
  size_t length = 0;
  while (LineFinder(text, from, name, &start, &length, diagnostic)) {
    const std::string_view value = text.text().substr(start, length);
    size_t innerStart = 0;
    size_t innerLength = 0;
    if (FindBetween(value, "<", ">", &innerStart, &innerLength)) {
      // A bracket pair decides: its content or nothing.
      const std::string_view inner = value.substr(innerStart, innerLength);
      if (IsMailAddress(inner)) {
        AppendEntry(inner, field);
        found = true;
      }
    } else if (IsMailAddress(value)) {
      AppendEntry(value, field);
      found = true;
    }
    from = start + name.size();
  }
  return found;
}

bool HeaderValue(const SearchText& text, std::string_view name, std::string* field,
                 std::string* diagnostic) {
  field->clear();
  size_t start = 0;
  size_t length = 0;
  if (!LineFinder(text, 0, name, &start, &length, diagnostic)) return false;
  field->assign(text.text().substr(start, std::min(length, kMaxFieldLength)));
  return true;
}

bool IsMailAddress(std::string_view text) {
  if (text.size() + 1 > kFieldSize) return false;
  const size_t at = text.find('@');
  if (at == std::string_view::npos || at + 1 == text.size()) return false;
  if (text.find('@', at + 1) != std::string_view::npos) return false;
  const size_t dot = text.find('.', at + 1);
  return dot != std::string_view::npos && dot + 1 != text.size();
}

bool IsIpAddress(std::string_view text) {
  if (text.size() < 7 || text.size() > 15) return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  if (dots != 3) return false;
  char address[16];
  text.copy(address, text.size());
  address[text.size()] = '\0';
  return ParseDottedIpv4(address) != kNoIpv4Address;
}

bool FindBetween(std::string_view text, std::string_view open, std::string_view close,
                 size_t* start, size_t* length) {
  if (text.size() < 3) return false;
  const size_t openAt = text.find(open);
  if (openAt == std::string_view::npos) return false;
  const size_t innerStart = openAt + open.size();
  if (innerStart >= text.size()) return false;
  const size_t closeAt = text.find(close, openAt + 1);
  if (closeAt == std::string_view::npos || closeAt < innerStart) return false;
  *start = innerStart;
  *length = closeAt - innerStart;
  return true;
}

bool GetSenderIP(const SearchText& text, MessageFields* fields) {
  fields->senderIp.clear();
  fields->receivedIps.clear();
  std::string_view lastIp;
  bool anyLine = false;
  size_t from = 0;
  size_t start = 0;
  size_t length = 0;
  while (LineFinder(text, from, kReceivedFrom, &start, &length, &fields->diagnostic)) {
    anyLine = true;
    const std::string_view value = text.text().substr(start, length);
    std::string_view ip;
    if (FindIpBetween(value, "[", "]", &ip) || FindIpBetween(value, "(", ")", &ip)) {
      lastIp = ip;
      fields->receivedIps.append(ip);
      fields->receivedIps.push_back(';');
      if (fields->receivedIps.size() + 16 > kFieldSize) {
        fields->diagnostic = "GetSenderIP: Do not have enough room for storing all IPs";
        return false;
      }
    }
    from = start + kReceivedFrom.size();
  }
  if (!anyLine) return false;
  fields->senderIp.assign(lastIp);
  return true;
}

}  // namespace sigspam
