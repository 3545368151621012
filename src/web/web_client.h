// WebClient: the engine's single HTTP/1.0 client, shared by every update
// worker.
//
// One GET per connection: the request line carries the absolute URL (the
// form a proxy expects, and one the service accepts directly), the whole
// reply is read until the server closes, and the body is whatever follows
// the first blank line after the text "200 OK". The reply buffer lives as
// long as the client and only grows, in steps of 1,024 bytes, up to a
// limit of 1,048,576 bytes.
//
// Ownership: shared_web_client.h holds the engine's one instance (created on
// destroyed by Terminate).
//
// Threading: not thread-safe, except Interrupt. WebQuery runs only inside
// QueryWeb, under the web-query lock. Init, SetProxy and GetAutoProxy run
// on the host's thread during configuration and service start, before any
// worker queries. Interrupt may come from any thread at any time.
//
// Waits: the name lookup and the connection each wait at most the connect
// time-out, every read of the reply at most the idle time-out
// (web_timeouts.h); Interrupt ends any of them at once.
#ifndef SIGSPAM_WEB_WEB_CLIENT_H_
#define SIGSPAM_WEB_WEB_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_text.h"
#include "platform/socket_io.h"
#include "platform/stop_signal.h"
#include "sigspam.h"

namespace sigspam {

// Size of the client's text fields (error text, host, proxy host), the
// terminator included.
inline constexpr int kWebTextSize = SIGSPAM_MAX_PROXY_LENGTH + 1;

// Size of the request buffer: a URL has at most kRequestBufferSize - 1
// characters, and so does the whole request.
inline constexpr int kRequestBufferSize = 8192;

// Reply buffer: first capacity, growth step, and the size it never reaches.
inline constexpr int kInitialReplyCapacity = 1024;
inline constexpr int kReplyGrowthStep = 1024;
inline constexpr int kReplyLimit = 1048576;

// Port of a URL that names none.
inline constexpr int kDefaultHttpPort = 80;

class WebClient {
 public:
  WebClient();
  virtual ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // Prepares the reply buffer and the socket library and reads the system
  // proxy (GetAutoProxy, whose result is not used). Runs at every service
  // start. 1 ready; 0 with "Init: Can not allocate buffer" or "Init:
  // WSAStartup() returned error code %d" in errorText().
  int Init();

  // One GET of `url`. Empties errorText() first. 1 with the reply body in
  // *body; 0 on failure, with the reason in errorText() (empty when the
  // reply holds no "200 OK" or no blank line after it). *body is written
  // only on success.
  //
  // A URL's host may name a port ("http://host:8470/path"): the connection
  // goes to that port, and the Host header carries the host text as
  // written. With a proxy the connection goes to the proxy instead.
  int WebQuery(const char* url, std::string* body);

  // Sets an explicit proxy, which from then on also keeps GetAutoProxy from
  // taking the system's. An empty address means "go direct". 0 with "Proxy
  // address length is more than 1024 bytes" if the address does not fit
  // (1,024 characters or more); the proxy is unchanged then. The port is
  // not checked.
  int SetProxy(const char* address, int port);

  // Takes the system proxy, a "host:port" text, unless an explicit proxy
  // was set. 1 if it was taken; 0 if none was (errorText() tells why when
  // the system names one that cannot be used).
  int GetAutoProxy();

  // Makes the query in progress, if any, and every later one fail at once
  // instead of waiting on the network ("...: Interrupted" in errorText()).
  // For Terminate. Any thread; cannot be undone.
  void Interrupt() { stop_.Raise(); }
  bool interrupted() const { return stop_.IsRaised(); }

  // Read on the thread that queries (or under the web-query lock).
  const char* errorText() const { return errorText_.data(); }
  const char* proxyHost() const { return proxyHost_; }
  int proxyPort() const { return proxyPort_; }
  bool proxySet() const { return proxySet_; }
  // Host part of the last URL queried, as written (a port included).
  const char* host() const { return host_; }
  // Port of the last connection.
  int port() const { return port_; }
  int replyCapacity() const { return replyCapacity_; }

 private:
  // The steps of WebQuery. Each failure writes errorText_.
  int FindHostName(const char* url);
  // Address to connect to, in network byte order, and sets port_: the
  // proxy's when one is set, else the host's. 0 when it cannot be resolved.
  uint32_t LookupAddress(const char* hostText);
  // The connected socket, or kNoSocket.
  SocketHandle EstablishConnection(uint32_t address, uint16_t networkPort);
  int SendHttpRequest(SocketHandle socket, const char* url);
  // Bytes read into replyBuffer_ (terminated), or -1.
  int ReadReply(SocketHandle socket);
  int CloseConnection(SocketHandle socket);

  // Closes the socket of a query that ended early.
  void AbandonConnection();
  // Makes sure replyBuffer_ holds replyCapacity_ + 1 bytes.
  bool EnsureReplyBuffer();
  void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::vector<char> replyBuffer_;
  ErrorText errorText_;
  int replyCapacity_ = kInitialReplyCapacity;
  int replyLimit_ = kReplyLimit;
  int replyStep_ = kReplyGrowthStep;
  char proxyHost_[kWebTextSize] = {};
  int proxyPort_ = 0;
  int port_ = kDefaultHttpPort;
  char host_[kWebTextSize] = {};
  bool proxySet_ = false;
  SocketHandle connection_ = kNoSocket;
  StopSignal stop_;
};

// Splits a URL's host text into the name to resolve and the port to use:
// "host" gives host and 80, "host:8470" gives host and 8470, "host:" gives
// host and 80. False when the port is not a number from 1 to 65535.
bool SplitHostPort(std::string_view hostText, std::string* name, int* port);

}  // namespace sigspam

#endif  // SIGSPAM_WEB_WEB_CLIENT_H_
