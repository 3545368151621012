// A small HTTP/1.x server for the definitions service.
//
// Why not a general HTTP library: engines speak HTTP/1.0 with the absolute
// URL in the request line and read until the server closes; the service
// answers them in their own version ("HTTP/1.0 200 OK"), closes after each
// reply, and must serve thousands of such one-request connections a second
// from a cache. That is a few hundred lines on epoll, with every limit in
// view.
//
// Each of `threads` event loops accepts from the shared listening socket
// and serves its connections to the end; a loop calls its own
// RequestHandler (made by the factory on that loop's thread), so a handler
// is only ever used by one thread. HTTP/1.1 clients may keep connections
// alive; request heads are limited to kMaxRequestHeadBytes and requests
// with a body are refused.
#ifndef SIGSPAM_SERVER_HTTP_HTTP_SERVER_H_
#define SIGSPAM_SERVER_HTTP_HTTP_SERVER_H_

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/base/status.h"
#include "server/http/client_table.h"
#include "server/http/http_request.h"

namespace sigspam::server {

struct HttpResponse {
  int status = 200;
  std::shared_ptr<const std::string> body;  // null means empty
  // The handler answers later, through its DeferredReply.
  bool deferred = false;
  // What the request was, for the response counts: an index into
  // HttpServerOptions::routes, or -1 for none of them.
  int route = -1;

  static HttpResponse Deferred(int route = -1) { return {0, nullptr, true, route}; }
};

// Where deferred answers go (the event loop that read the request).
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void Deliver(uint64_t ticket, HttpResponse response) = 0;
};

// The means to answer one request later, from any thread. Sending more
// than once, or after the server gave up waiting (the client then got
// 503), is harmless: the extra answers are dropped.
class DeferredReply {
 public:
  DeferredReply(std::shared_ptr<ReplySink> sink, uint64_t ticket)
      : sink_(std::move(sink)), ticket_(ticket) {}
  void Send(HttpResponse response) const { sink_->Deliver(ticket_, std::move(response)); }

 private:
  std::shared_ptr<ReplySink> sink_;
  uint64_t ticket_;
};

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Answers one request, at once (a response), or later: then it returns
  // HttpResponse::Deferred() and sends the answer through `later`. Work
  // that may block (a database query) must be deferred so that the loop
  // keeps serving its other connections. `peer` is the client's address.
  virtual HttpResponse Handle(const RequestHead& head, const sockaddr_storage& peer,
                              const DeferredReply& later) = 0;
};

using HandlerFactory = std::function<std::unique_ptr<RequestHandler>()>;

struct HttpServerOptions {
  std::string listen = "127.0.0.1:8470";  // host:port, [v6]:port; port 0 picks one
  int threads = 2;
  // When the table is full, a new connection takes the place of the one
  // that has waited longest for its request head; when none is waiting,
  // the new one is closed at once.
  int maxConnections = 10000;
  int maxConnectionsPerClient = 256;  // per client address; more are closed at once
  int timeoutMs = 10000;              // per request head, per reply, and idle keep-alive
  // A deferred answer not sent within this time is answered with 503.
  int deferredTimeoutMs = 1500;
  // Names of the handler's routes (see HttpResponse::route), under which
  // responses are counted.
  std::vector<std::string> routes;
};

// Responses sent for one route ("other" for requests of no route,
// malformed ones included) with one status.
struct ResponseCount {
  std::string route;
  int status = 0;
  uint64_t count = 0;
};

// What the server holds now, for monitoring (read without locking, so
// each value is exact but they are not taken at one instant).
struct HttpServerStats {
  int64_t open = 0;              // connections
  int64_t readingHead = 0;       // of those, waiting for (the rest of) a request head
  int64_t awaitingAnswer = 0;    // of those, waiting for a deferred answer
  int64_t refusedPerClient = 0;  // closed at once: the client had its maximum open
  int64_t refusedFull = 0;       // closed at once: the table was full
  int64_t shed = 0;              // closed to make room for a new connection
};

// The client's address as text, for log lines.
std::string PeerAddressText(const sockaddr_storage& peer);

// The reason phrase of a status the server sends.
const char* ReasonPhrase(int status);

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds, listens and starts the loops.
  Status Start(const HttpServerOptions& options, HandlerFactory factory);
  // The bound address as "host:port" (with the port chosen for port 0).
  const std::string& boundAddress() const { return boundAddress_; }
  uint16_t port() const { return port_; }
  HttpServerStats stats() const;
  // Every route and status with at least one response so far.
  std::vector<ResponseCount> responseCounts() const;
  // Stops the loops (open connections are closed) and the listening socket.
  void Stop();

 private:
  class Loop;

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::string boundAddress_;
  std::atomic<int> connections_{0};
  std::atomic<int64_t> readingHead_{0};
  std::atomic<int64_t> awaitingAnswer_{0};
  std::atomic<int64_t> refusedPerClient_{0};
  std::atomic<int64_t> refusedFull_{0};
  std::atomic<int64_t> shed_{0};
  std::unique_ptr<ClientTable> clients_;
  std::vector<std::string> routes_;
  // (routes + 1) x kCountedStatuses counters; route -1 counts in the last row.
  std::unique_ptr<std::atomic<uint64_t>[]> responses_;
  void CountResponse(int route, int status);
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> threads_;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_HTTP_HTTP_SERVER_H_
