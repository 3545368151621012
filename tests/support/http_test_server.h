// A small real HTTP server for tests, on 127.0.0.1 and an ephemeral port.
//
// It accepts connections on its own thread and hands each one, on a thread
// of its own, to a handler that decides how the server behaves: a canned
// reply, silence, a slow reply, a connection closed early or reset. The
// request heads it reads are recorded in arrival order. Stop() (or the
// destructor) wakes every waiting handler, closes every connection and
// joins every thread.
//
//   HttpTestServer server(HttpTestServer::Reply(HttpTestServer::Ok("body")));
//   QueryWeb(server.Url("/rpc/x?p0=1").c_str(), &text);
//   EXPECT_EQ(server.Requests()[0], "GET http://127.0.0.1:...");
#ifndef SIGSPAM_TESTS_SUPPORT_HTTP_TEST_SERVER_H_
#define SIGSPAM_TESTS_SUPPORT_HTTP_TEST_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sigspam::testing {

class HttpTestServer;

// One accepted connection, as its handler sees it. Every wait gives up
// when the server stops.
class TestConnection {
 public:
  // Reads up to the end of the request head (the first blank line), or
  // until the peer closes or the server stops; records and returns what it
  // read.
  std::string ReadRequest();
  // Sends all of `bytes`. False if the peer has gone or the server stops.
  bool Send(std::string_view bytes);
  // Sends `bytes` in pieces of `chunk` bytes with `pause` before each piece
  // after the first. False if the peer has gone or the server stops.
  bool SendSlowly(std::string_view bytes, size_t chunk, std::chrono::milliseconds pause);
  // Waits, sending nothing, until the peer closes or the server stops.
  void WaitForPeerToClose();
  // Ends the connection with a reset instead of an orderly close.
  void Reset();
  // Sleeps for `duration`, or less if the server stops. False if it stopped.
  bool Pause(std::chrono::milliseconds duration);

 private:
  friend class HttpTestServer;
  TestConnection(HttpTestServer* server, int fd) : server_(server), fd_(fd) {}
  HttpTestServer* server_;
  int fd_;
};

class HttpTestServer {
 public:
  // Runs on the connection's own thread; the connection is closed when it
  // returns. A handler should wait only through its TestConnection (Pause
  // rather than sleep), so that Stop can wake it.
  using Handler = std::function<void(TestConnection&)>;

  // Starts listening at once, on `port` or, with 0, on a free one (a port
  // given again after Stop lets a test bring a "server" back where clients
  // expect it); Port() is valid when the constructor returns. Throws
  // std::runtime_error if the socket cannot be set up.
  explicit HttpTestServer(Handler handler, int port = 0);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Stops accepting, wakes and joins every handler. Idempotent.
  void Stop();

  int Port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string HostPort() const;
  // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
  std::string Url(std::string_view pathAndQuery) const;

  // Request heads read so far, in arrival order. A handler records its
  // request on its own thread, possibly after the client has moved on: use
  // WaitForRequests when the client cannot know.
  std::vector<std::string> Requests() const;
  // Waits until at least `count` requests were recorded, at most `timeout`.
  // False if they did not arrive in time.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far.
  int ConnectionCount() const { return connections_.load(); }

  // The usual behaviours.
  // Reads the request, sends `reply` as it is, closes.
  static Handler Reply(std::string reply);
  // Chooses the reply from the request head.
  static Handler ReplyWith(std::function<std::string(const std::string& request)> reply);
  // Reads the request and never answers; closes when the peer does.
  static Handler Silent();
  // Reads the request, sends `reply` in pieces with pauses between them.
  static Handler SlowReply(std::string reply, size_t chunk, std::chrono::milliseconds pause);
  // Reads the request, sends `partial` (maybe nothing), closes.
  static Handler CloseEarly(std::string partial);
  // Reads the request and resets the connection.
  static Handler ResetAfterRequest();

  // A reply "HTTP/1.0 200 OK", a Content-Length header and `body`.
  static std::string Ok(std::string_view body);

 private:
  friend class TestConnection;
  void AcceptLoop();
  // Waits until `fd` is ready for `events` (or, with a time-out, until it
  // passes; with fd -1 only the time-out counts) or the server stops; false
  // if it stopped.
  bool WaitFor(int fd, short events, int timeoutMs = -1) const;
  void Record(std::string request);

  Handler handler_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connectionThreads_;
  bool stopped_ = false;
};

// A port on 127.0.0.1 where nothing listens: connecting is refused. The
// port stays reserved (bound, not listening) while the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listener on 127.0.0.1 whose backlog is already full: a new connection
// attempt gets no answer at all and waits until the client gives up.
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  int Port() const { return port_; }

 private:
  int listenFd_ = -1;
  int fillerFd_ = -1;
  int port_ = 0;
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SUPPORT_HTTP_TEST_SERVER_H_
