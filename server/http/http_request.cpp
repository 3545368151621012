#include "server/http/http_request.h"

#include <algorithm>

namespace sigspam::server {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// True when a comma-separated header value lists `token`.
bool ListsToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    if (EqualsIgnoreCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t FindHeadEnd(std::string_view data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\n') continue;
    if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return 0;
}

int ParseRequestHead(std::string_view data, RequestHead* head) {
  *head = RequestHead();
  size_t lineEnd = data.find('\n');
  if (lineEnd == std::string_view::npos) return 400;
  std::string_view line = data.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  const size_t firstSpace = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return 400;
  const std::string_view method = line.substr(0, firstSpace);
  std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = line.substr(lastSpace + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar)) return 400;
  if (version == "HTTP/1.1") {
    head->minorVersion = 1;
    head->keepAlive = true;
  } else if (version != "HTTP/1.0") {
    return version.starts_with("HTTP/") ? 505 : 400;
  }
  head->method = method;

  // Absolute form: drop scheme and authority.
  if (StartsWithIgnoreCase(target, "http://") || StartsWithIgnoreCase(target, "https://")) {
    target.remove_prefix(target.find("//") + 2);
    const size_t pathStart = target.find_first_of("/?#");
    target = pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
    if (target.empty() || target.front() != '/') {
      // "http://host?query": the path is "/".
      head->path = "/";
    }
  } else if (target.empty() || target.front() != '/') {
    return 400;
  }
  if (target.find_first_of(" \t") != std::string_view::npos) return 400;
  const size_t fragment = target.find('#');
  if (fragment != std::string_view::npos) target = target.substr(0, fragment);
  const size_t question = target.find('?');
  if (head->path.empty()) head->path = target.substr(0, question);
  if (question != std::string_view::npos) head->query = target.substr(question + 1);

  // Header fields: only the ones that change how the connection is used.
  std::string_view rest = data.substr(lineEnd + 1);
  bool hasHost = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!field.empty() && field.back() == '\r') field.remove_suffix(1);
    if (field.empty()) break;
    // A field name is a token right up to the colon. Whitespace before the
    // colon, or a line folded onto the previous one, is refused: a proxy in
    // front may read such a head differently (one field more or less, or
    // a body it did not see), and the difference smuggles requests.
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return 400;
    const std::string_view name = field.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return 400;
    const std::string_view value = Trim(field.substr(colon + 1));
    if (EqualsIgnoreCase(name, "Host")) {
      if (hasHost) return 400;  // two hosts: which one is meant is anyone's guess
      hasHost = true;
    } else if (EqualsIgnoreCase(name, "Connection")) {
      if (ListsToken(value, "close")) head->keepAlive = false;
    } else if (EqualsIgnoreCase(name, "Content-Length")) {
      // Queries carry no body; one we did not read would be taken for the
      // next request on a kept-alive connection.
      if (value != "0") return 501;
    } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
      return 501;
    }
  }
  // HTTP/1.1 requires Host (the engine, on HTTP/1.0, sends it anyway).
  if (head->minorVersion == 1 && !hasHost) return 400;
  // HTTP/1.0 connections always close after the reply: the engine reads
  // the reply until the server closes.
  if (head->minorVersion == 0) head->keepAlive = false;
  return 0;
}

bool FindQueryParameter(std::string_view query, std::string_view name, std::string* value) {
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      const std::string_view raw =
          equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      value->clear();
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
            HexValue(raw[i + 2]) >= 0) {
          value->push_back(static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
          i += 2;
        } else {
          value->push_back(raw[i]);
        }
      }
      return true;
    }
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace sigspam::server
