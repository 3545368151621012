// The HTTP server in-process, with a handler that answers each request
// with its own path, driven over real loopback sockets.
#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sigspam::server {
namespace {

// Answers with the request's path; remembers every path it was asked for.
class PathHandler final : public RequestHandler {
 public:
  explicit PathHandler(std::vector<std::string>* seen, std::mutex* mutex)
      : seen_(seen), mutex_(mutex) {}
  // "/later" is deferred and left unanswered; "/answer-later" is answered
  // from another thread after 50 ms.
  HttpResponse Handle(const RequestHead& head, const sockaddr_storage&,
                      const DeferredReply& later) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    seen_->emplace_back(head.path);
    if (head.path == "/later") {
      unanswered_.push_back(later);
      return HttpResponse::Deferred();
    }
    if (head.path == "/answer-later") {
      std::thread([later] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        later.Send({200, std::make_shared<const std::string>("answered")});
      }).detach();
      return HttpResponse::Deferred();
    }
    return {200, std::make_shared<const std::string>(head.path)};
  }

  // Answers the requests left waiting (long after the server gave up).
  ~PathHandler() override {
    for (const DeferredReply& later : unanswered_)
      later.Send({200, std::make_shared<const std::string>("too late")});
  }

 private:
  std::vector<std::string>* seen_;
  std::mutex* mutex_;
  std::vector<DeferredReply> unanswered_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(HttpServerOptions options = {}) {
    options.listen = "127.0.0.1:0";
    options.threads = 1;
    ASSERT_TRUE(
        server_.Start(options, [this] { return std::make_unique<PathHandler>(&seen_, &mutex_); })
            .ok());
  }

  // Connects to the server from `source` (any 127.x.y.z address works on
  // loopback), or returns -1.
  int Connect(const char* source = "127.0.0.1") const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};  // a server that never answers fails the test, not the run
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Sends `request`, optionally shuts the sending side, and reads until the
  // server closes.
  std::string Exchange(const std::string& request, bool halfClose,
                       const char* source = "127.0.0.1") const {
    const int fd = Connect(source);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    if (halfClose) shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    close(fd);
    return reply;
  }

  static int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++count;
    return count;
  }

  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  std::mutex mutex_;
  std::vector<std::string> seen_;
  HttpServer server_;
};

TEST_F(HttpServerTest, AnswersEveryPipelinedRequestAfterAHalfClose) {
  Start();
  const std::string reply = Exchange(
      "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /3 HTTP/1.1\r\nHost: x\r\n\r\n",
      /*halfClose=*/true);
  EXPECT_EQ(Count(reply, "HTTP/1.1 200 OK"), 3) << reply;
  EXPECT_NE(reply.find("\r\n\r\n/1HTTP/1.1"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\r\n\r\n/2HTTP/1.1"), std::string::npos) << reply;
  // Then the server closes (Exchange reads until it does); whether the last
  // reply says so depends on whether the shutdown had arrived by then.
  EXPECT_TRUE(reply.ends_with("\r\n\r\n/3")) << reply;

  // A trailing incomplete request is dropped with the connection.
  const std::string partial =
      Exchange("GET /4 HTTP/1.1\r\nHost: x\r\n\r\nGET /5 HTTP/1.1\r\n", /*halfClose=*/true);
  EXPECT_EQ(Count(partial, "200 OK"), 1) << partial;
  EXPECT_TRUE(partial.ends_with("/4")) << partial;
}

TEST_F(HttpServerTest, ARequestHiddenBehindAMalformedFieldIsNeverServed) {
  Start();
  for (const char* field : {"Content-Length : 22", "X-A: 1\r\n Content-Length: 22"}) {
    const std::string reply = Exchange(std::string("GET /outer HTTP/1.1\r\nHost: x\r\n") + field +
                                           "\r\n\r\nGET /hidden HTTP/1.1\r\nHost: x\r\n\r\n",
                                       /*halfClose=*/false);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
    EXPECT_EQ(Count(reply, "HTTP/1.1"), 1) << reply;
  }
  EXPECT_TRUE(Seen().empty());
}

TEST_F(HttpServerTest, DeferredAnswersKeepTheLoopServingAndTheirOrder) {
  HttpServerOptions options;
  options.deferredTimeoutMs = 1000;
  Start(options);  // one loop
  // A pipelined request waits behind a deferred one on its connection...
  auto pipelined = std::async(std::launch::async, [this] {
    return Exchange(
        "GET /answer-later HTTP/1.1\r\nHost: x\r\n\r\nGET /later HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        false);
  });
  // ...while other connections of the same loop are served meanwhile.
  while (Seen().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pipelined.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  const std::string other = Exchange("GET /now HTTP/1.0\r\n\r\n", false);
  EXPECT_TRUE(other.ends_with("\r\n\r\n/now")) << other;
  EXPECT_EQ(pipelined.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the deferred request was given up too early";

  // The answer that never comes is 503 once its time is up.
  const std::string reply = pipelined.get();
  const size_t answered = reply.find("\r\n\r\nanswered");
  const size_t unavailable = reply.find("HTTP/1.1 503 Service Unavailable");
  const size_t last = reply.find("\r\n\r\n/last");
  EXPECT_NE(answered, std::string::npos) << reply;
  EXPECT_NE(unavailable, std::string::npos) << reply;
  EXPECT_NE(last, std::string::npos) << reply;
  EXPECT_LT(answered, unavailable);
  EXPECT_LT(unavailable, last);
  // The late answer (when the handler goes, with the server) is dropped.
  server_.Stop();
}

// True when the server closed `fd` (reset or orderly) within 5 seconds.
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(HttpServerTest, OneClientCannotTakeTheConnectionTable) {
  HttpServerOptions options;
  options.maxConnections = 1000;
  options.maxConnectionsPerClient = 8;
  Start(options);
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(Connect("127.0.0.2"));
  // The client's ninth connection is closed at once; others still get in.
  const int ninth = Connect("127.0.0.2");
  EXPECT_TRUE(ClosedByServer(ninth));
  close(ninth);
  EXPECT_TRUE(Exchange("GET /ok HTTP/1.0\r\n\r\n", false, "127.0.0.3").ends_with("/ok"));
  // A closed connection gives its place back.
  close(idle.back());
  idle.pop_back();
  for (int tries = 0; tries < 100 && server_.stats().open > 7; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Exchange("GET /again HTTP/1.0\r\n\r\n", false, "127.0.0.2").ends_with("/again"));
  EXPECT_EQ(server_.stats().refusedPerClient, 1);
  for (int fd : idle) close(fd);
}

TEST_F(HttpServerTest, AFullTableShedsConnectionsThatSentNoRequestFirst) {
  HttpServerOptions options;
  options.maxConnections = 20;
  Start(options);
  // Twenty idle connections fill the table, from many addresses.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i)
    idle.push_back(Connect(("127.0.1." + std::to_string(i + 1)).c_str()));
  for (int tries = 0; tries < 100 && server_.stats().open < 20; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_.stats().open, 20);
  EXPECT_EQ(server_.stats().readingHead, 20);

  // A client that asks at once is served, in place of the oldest idle one.
  EXPECT_TRUE(Exchange("GET /served HTTP/1.0\r\n\r\n", false).ends_with("/served"));
  EXPECT_TRUE(ClosedByServer(idle.front()));
  EXPECT_GE(server_.stats().shed, 1);
  for (int fd : idle) close(fd);
}

}  // namespace
}  // namespace sigspam::server
