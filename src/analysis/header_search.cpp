#include "analysis/header_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ipv4_address.h"

namespace sigspam {
namespace {

constexpr std::string_view kReceivedFrom = "received: from ";

// Relays need at least this many bytes beyond a bracketed text that is not
// an address before the rest of the line is searched again.
constexpr size_t kMinRestForNextSearch = 10;

// Whether `text` equals `lowerCase` with the ASCII letters of `text`
// lowered (no other byte is changed).
bool EqualsIgnoringCase(std::string_view text, std::string_view lowerCase) {
  for (size_t i = 0; i < lowerCase.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerCase[i]) return false;
  }
  return true;
}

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

// The first line end (CR or LF) at or after `from`, or npos. The search
// for a CR stops at the next LF: nearly all mail ends its lines with LF
// alone, and a CR search that ran to the end of the text on every call
// made a header search cost the text's length once per line it passed.
size_t NextLineEnd(std::string_view text, size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const size_t lf = text.find('\n', from);
  const size_t limit = lf == std::string_view::npos ? text.size() : lf;
  const void* cr = std::memchr(text.data() + from, '\r', limit - from);
  return cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - text.data()) : lf;
}

}  // namespace

size_t FindIgnoringCase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  while (from < text.size() && text.size() - from >= needle.size()) {
    const void* first = std::memchr(text.data() + from, needle[0], text.size() - from);
    if (first == nullptr) return std::string_view::npos;
    const size_t at = static_cast<const char*>(first) - text.data();
    if (text.size() - at < needle.size()) return std::string_view::npos;
    if (EqualsIgnoringCase(text.substr(at + 1, needle.size() - 1), needle.substr(1))) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

bool LineFinder(const SearchText& text, size_t from, std::string_view name, size_t* start,
                size_t* length, std::string* diagnostic) {
  // A search that starts at or beyond the end has nothing to look at.
  if (from >= text.size()) return false;
  // The name counts at `from` itself or at the start of a line, so only
  // those places are compared: line ends are far rarer in a message than
  // the first letter of a name.
  const std::string_view all = text.text();
  const auto matchesAt = [&](size_t at) {
    return all.size() - at >= name.size() && EqualsIgnoringCase(all.substr(at, name.size()), name);
  };
  size_t position = std::string_view::npos;
  if (matchesAt(from)) {
    position = from;
  } else {
    for (size_t end = NextLineEnd(all, from); end != std::string_view::npos;
         end = NextLineEnd(all, end + 1)) {
      if (end + 1 < all.size() && matchesAt(end + 1)) {
        position = end + 1;
        break;
      }
    }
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
                 size_t* start, size_t* length, LetterCase letterCase) {
  const auto find = [&](std::string_view needle, size_t from) {
    return letterCase == LetterCase::kIgnored ? FindIgnoringCase(text, needle, from)
                                              : text.find(needle, from);
  };
  if (text.size() < 3) return false;
  const size_t openAt = find(open, 0);
  if (openAt == std::string_view::npos) return false;
  const size_t innerStart = openAt + open.size();
  if (innerStart >= text.size()) return false;
  const size_t closeAt = find(close, openAt + 1);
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
