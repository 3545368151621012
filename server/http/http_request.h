// Reading one HTTP/1.x request head, as engines and ordinary clients send
// it. The engine's client always puts the absolute URL into the request
// line ("GET http://host:port/path?query HTTP/1.0"), with or without a
// proxy in between, so absolute-form targets are read like origin-form
// ones ("/path?query"); the host part is not checked.
#ifndef SIGSPAM_SERVER_HTTP_HTTP_REQUEST_H_
#define SIGSPAM_SERVER_HTTP_HTTP_REQUEST_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace sigspam::server {

// Longest request head (request line and headers) the server reads.
inline constexpr size_t kMaxRequestHeadBytes = 8192;

struct RequestHead {
  std::string_view method;
  std::string_view path;   // from the first "/" of the target up to "?" or "#"
  std::string_view query;  // after "?" up to "#", without the "?"
  int minorVersion = 0;    // HTTP/1.0 or HTTP/1.1
  bool keepAlive = false;  // HTTP/1.1 without "Connection: close"
};

// Length of the head at the start of `data` (through its blank line), or
// 0 while it is incomplete. Lines may end in CR LF or LF alone.
size_t FindHeadEnd(std::string_view data);

// Parses a complete head. Returns 0 on success, else the HTTP status to
// answer with (400 malformed, 501 a request body or transfer coding, 505
// another HTTP version). The views in *head point into `data`; on
// failure head->minorVersion still tells which version to answer in when
// the request line was readable.
int ParseRequestHead(std::string_view data, RequestHead* head);

// The first value of query parameter `name`, percent-decoded; false when
// the query does not have it.
bool FindQueryParameter(std::string_view query, std::string_view name, std::string* value);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_HTTP_HTTP_REQUEST_H_
