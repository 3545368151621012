// The HTTP server in-process, with a handler that answers each request
// with its own path, driven over real loopback sockets.
#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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

  // Connects to the server, or returns -1.
  int Connect() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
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
  std::string Exchange(const std::string& request, bool halfClose) const {
    const int fd = Connect();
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

}  // namespace
}  // namespace sigspam::server
