/*
 * Performs one HTTP/1.0 GET per WebQuery: take the host from the URL, resolve the proxy or the
 * host, connect, send the request, read until the server closes, then cut out the body after "200
 * OK". Each step writes errorText_ when it fails. Once a connection exists, every failing path
 * closes it and resets connection_ to kNoSocket. Waits take their limits from CurrentWebTimeouts
 * and end early through stop_. replyBuffer_ and its capacity persist between queries, so a buffer
 * grown for one reply serves the later ones.
 */
#include "web/web_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/name_lookup.h"
#include "platform/socket_io.h"
#include "platform/sockets.h"
#include "web/web_timeouts.h"

namespace sigspam {
bool SplitHostPort(std::string_view hostText, std::string* name, int* port) {
  const size_t colon = hostText.find(':');
  // Even when the function returns false, *name and *port already hold the host part and 80.
  name->assign(hostText.substr(0, colon));
  *port = kDefaultHttpPort;
  if (colon == std::string_view::npos) return true;
  const std::string_view digits = hostText.substr(colon + 1);
  if (digits.empty()) return true;  // "host:" names the default port
  // At most five digits keeps value at or below 99999, so it cannot overflow; the range check
  // follows, so "host:0" and "host:70000" fail.
  if (digits.size() > 5) return false;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

WebClient::WebClient() = default;

WebClient::~WebClient() {
  if (connection_ != kNoSocket) CloseSocket(connection_);
}

void WebClient::SetError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorText_.SetV(format, args);
  va_end(args);
}

bool WebClient::EnsureReplyBuffer() {
  // One byte beyond the capacity holds the NUL that ReadReply writes after a full buffer, e.g.
  // 1,025 bytes for a capacity of 1,024.
  const size_t wanted = static_cast<size_t>(replyCapacity_) + 1;
  if (replyBuffer_.size() >= wanted) return true;
  try {
    replyBuffer_.resize(wanted);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int WebClient::Init() {
  if (!EnsureReplyBuffer()) {
    SetError("Init: Can not allocate buffer");
    return 0;
  }
  const int result = StartSocketLibrary();
  if (result != 0) {
    SetError("Init: WSAStartup() returned error code %d", result);
    return 0;
  }
  // Its result is ignored: a failure only leaves a message in errorText_ while Init still returns
  // 1.
  GetAutoProxy();
  return 1;
}

int WebClient::WebQuery(const char* url, std::string* body) {
  errorText_.Clear();
  // A query before Init still needs somewhere to put the reply.
  if (!EnsureReplyBuffer()) {
    SetError("ReadReply: Can not allocate buffer");
    return 0;
  }
  // The buffer outlives queries; emptying it drops the previous reply's text.
  replyBuffer_[0] = '\0';

  if (!FindHostName(url)) return 0;
  const uint32_t address = LookupAddress(host_);
  if (address == 0) return 0;
  // LookupAddress has just set port_ to the proxy's port or the URL's; htons puts it in network
  // order for sockaddr_in.
  connection_ = EstablishConnection(address, htons(static_cast<uint16_t>(port_)));
  if (connection_ == kNoSocket) return 0;
  if (!SendHttpRequest(connection_, url)) {
    AbandonConnection();
    return 0;
  }
  const int total = ReadReply(connection_);
  if (total < 0) {
    AbandonConnection();
    return 0;
  }

  // The status line is not parsed: "200 OK" may stand anywhere, and the
  // body starts after the first blank line that follows it. The reply is
  // handled as a text, up to its first NUL byte.
  const std::string_view reply(replyBuffer_.data(), std::strlen(replyBuffer_.data()));
  const size_t status = reply.find("200 OK");
  if (status == std::string_view::npos) {
    AbandonConnection();
    return 0;
  }
  // The search starts at "200 OK", so a blank line before it is never taken; +4 skips the
  // "\r\n\r\n" itself.
  const size_t blankLine = reply.find("\r\n\r\n", status);
  if (blankLine == std::string_view::npos) {
    AbandonConnection();
    return 0;
  }
  body->assign(reply.substr(blankLine + 4));

  // The result of the orderly close is ignored: the body is already stored, so the query succeeds.
  CloseConnection(connection_);
  connection_ = kNoSocket;
  return 1;
}

void WebClient::AbandonConnection() {
  // No shutdown or drain: the socket is just closed.
  CloseSocket(connection_);
  connection_ = kNoSocket;
}

int WebClient::FindHostName(const char* url) {
  const char* start = std::strstr(url, "//");
  if (start == nullptr) {
    SetError("FindHostName: Can not find the host name");
    return 0;
  }
  start += 2;
  const char* end = std::strchr(start, '/');
  const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
  if (length >= sizeof(host_)) {
    SetError("FindHostName: host name is longer than %d characters", kWebTextSize - 1);
    return 0;
  }
  std::memcpy(host_, start, length);
  host_[length] = '\0';
  return 1;
}

uint32_t WebClient::LookupAddress(const char* hostText) {
  std::string name;
  bool usable = true;
  // Any non-empty proxy host replaces the URL's host and port; an explicit empty proxy falls
  // through to direct resolution.
  if (proxyHost_[0] != '\0') {
    name = proxyHost_;
    port_ = proxyPort_;
  } else {
    // The host text keeps a port written in the URL (the Host header needs
    // it as written); the name to resolve stops before it.
    usable = SplitHostPort(hostText, &name, &port_);
  }

  uint32_t address = 0;
  if (usable) {
    // A dotted literal is used as it is, without a lookup; kNoIpv4Address marks text that is not
    // one.
    address = ParseDottedIpv4(name.c_str());
    if (address == kNoIpv4Address) {
      // A lookup counts as part of connecting: it waits as long at most.
      address = 0;
      const LookupResult lookup = LookupIpv4(name, CurrentWebTimeouts().connectMs, stop_, &address);
      if (lookup == LookupResult::kStopped) {
        SetError("LookupAddress: Interrupted");
        return 0;
      }
      if (lookup != LookupResult::kFound) address = 0;
    }
  }
  // 0 doubles as the failure value, so 0.0.0.0 is refused with the rest.
  if (address == 0 || address == kNoIpv4Address) {
    SetError("LookupAddress: Can not resolve the address");
    return 0;
  }
  return address;
}

SocketHandle WebClient::EstablishConnection(uint32_t address, uint16_t networkPort) {
  const SocketHandle socket = OpenTcpSocket();
  if (socket == kNoSocket) return kNoSocket;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = networkPort;
  peer.sin_addr.s_addr = address;
  const WaitResult connected = ConnectWithin(socket, peer, CurrentWebTimeouts().connectMs, stop_);
  if (connected != WaitResult::kReady) {
    SetError(connected == WaitResult::kStopped
                 ? "EstablishConnection: Interrupted"
                 : "EstablishConnection: Cannot connect to the server");
    CloseSocket(socket);
    return kNoSocket;
  }
  return socket;
}

int WebClient::SendHttpRequest(SocketHandle socket, const char* url) {
  if (std::strlen(url) > static_cast<size_t>(kRequestBufferSize - 1)) {
    SetError("SendHttpRequest: url length is more than %d", kRequestBufferSize - 1);
    return 0;
  }
  char request[kRequestBufferSize];
  const int length =
      std::snprintf(request, sizeof(request), "GET %s HTTP/1.0\r\nHost: %s\r\n\r\n", url, host_);
  // A long URL with a long host can still overflow the buffer; refuse the
  // request rather than send a truncated one.
  if (length < 0 || length >= static_cast<int>(sizeof(request))) {
    SetError("SendHttpRequest: request length is more than %d", kRequestBufferSize - 1);
    return 0;
  }
  if (!SendAll(socket, request, static_cast<size_t>(length))) {
    SetError("SendHttpRequest: Can not send the http request. send function failed.");
    return 0;
  }
  return 1;
}

int WebClient::ReadReply(SocketHandle socket) {
  const int receiveMs = CurrentWebTimeouts().receiveMs;
  int total = 0;
  for (;;) {
    // When full, the capacity grows by one step before the next receive: 1,024 becomes 2,048. A
    // grown size of 1,048,576 is refused, so the largest capacity is 1,047,552.
    if (total >= replyCapacity_) {
      const int grown = replyCapacity_ + replyStep_;
      if (grown >= replyLimit_) {
        SetError("ExpandBufferSize: Couldn't realloc for size %d", grown);
        return -1;
      }
      try {
        replyBuffer_.resize(static_cast<size_t>(grown) + 1);
      } catch (const std::bad_alloc&) {
        SetError("ExpandBufferSize: Couldn't realloc for size %d", grown);
        return -1;
      }
      replyCapacity_ = grown;
    }
    // The idle time-out restarts for every read, so a server that keeps sending is read for as
    // long as it sends.
    const WaitResult wait = WaitReadable(socket, receiveMs, stop_);
    if (wait == WaitResult::kTimedOut) {
      SetError("ReadReply: Timed out waiting for the server");
      return -1;
    }
    if (wait == WaitResult::kStopped) {
      SetError("ReadReply: Interrupted");
      return -1;
    }
    long received = -1;
    // On kError, received stays -1 and the call fails as a receive error.
    if (wait == WaitResult::kReady) {
      received = ReceiveSome(socket, replyBuffer_.data() + total,
                             static_cast<size_t>(replyCapacity_ - total));
    }
    if (received < 0) {
      SetError("ReadReply: Error when receiving bytes");
      return -1;
    }
    if (received == 0) {
      // Zero bytes means the server has closed and the reply is complete. total is at most
      // replyCapacity_, so the terminator fits in the extra byte.
      replyBuffer_[static_cast<size_t>(total)] = '\0';
      return total;
    }
    total += static_cast<int>(received);
  }
}

int WebClient::CloseConnection(SocketHandle socket) {
  // Shutting down the sending side tells the server that no more request data follows.
  bool clean = ShutdownSending(socket);
  // Drain whatever the server still sends until it closes, so the close is
  // orderly; the server has normally closed already.
  char drain[1024];
  long received = -1;
  const int receiveMs = CurrentWebTimeouts().receiveMs;
  while (WaitReadable(socket, receiveMs, stop_) == WaitResult::kReady) {
    received = ReceiveSome(socket, drain, sizeof(drain));
    if (received <= 0) break;
  }
  // The close counts as clean only when shutdown succeeded and draining ended on a zero-byte read;
  // a time-out, an error or leftover data makes it unclean.
  clean = clean && received == 0;
  // CloseSocket always runs, and its result is combined with clean before choosing 1 or 0.
  return CloseSocket(socket) && clean ? 1 : 0;
}

}  // namespace sigspam
