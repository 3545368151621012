/*
 * Runs a loopback HTTP server for tests. The constructor binds and listens, then starts an accept
 * thread that gives each connection its own thread and hands a TestConnection to the handler.
 * Every blocking wait goes through WaitFor, which also polls a self-pipe. Stop writes one byte to
 * that pipe, so every wait returns false and the threads end before they are joined. Request heads
 * are stored under mutex_ and announced through recorded_ for Requests and WaitForRequests.
 * RefusingPort and UnansweredPort give ports whose connections are refused or never completed.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace sigspam::testing {
namespace {

// Reading stops once the head reaches 1 << 20 bytes (1 MiB) without a blank line.
constexpr size_t kMaxRequestHead = 1 << 20;

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("HttpTestServer: ") + what + ": " + std::strerror(errno));
}

// A TCP socket bound to 127.0.0.1 on `port` (0: an ephemeral one); returns
// the port.
int BindLoopback(int fd, int port = 0) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Fail("bind");
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) Fail("getsockname");
  return ntohs(address.sin_port);
}

int NewSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  return fd;
}

}  // namespace

// ---- TestConnection ----

std::string TestConnection::ReadRequest() {
  std::string request;
  char chunk[4096];
  // Reading ends at the blank line that closes the head, or at the cap. Bytes that arrived in the
  // same chunk after the blank line are kept, and nothing later is read.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestHead) {
    if (!server_->WaitFor(fd_, POLLIN)) break;
    const ssize_t received = recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
    // MSG_DONTWAIT keeps recv from blocking past a stop. After a poll timeout, EAGAIN simply waits
    // again.
    if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (received <= 0) break;
    request.append(chunk, static_cast<size_t>(received));
  }
  // Even an empty or partial head is recorded, so tests can count connections that sent nothing.
  server_->Record(request);
  return request;
}

bool TestConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!server_->WaitFor(fd_, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE to the test
    // process.
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    // send may take only part of the bytes; the rest goes out on the next pass.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool TestConnection::SendSlowly(std::string_view bytes, size_t chunk,
                                std::chrono::milliseconds pause) {
  bool first = true;
  while (!bytes.empty()) {
    // Pauses come between chunks only: 10 bytes in chunks of 4 go out as 4, 4 and 2 with two
    // pauses. A stop during a pause ends the send.
    if (!first && !Pause(pause)) return false;
    first = false;
    const size_t size = std::min(chunk, bytes.size());
    if (!Send(bytes.substr(0, size))) return false;
    bytes.remove_prefix(size);
  }
  return true;
}

void TestConnection::WaitForPeerToClose() {
  char chunk[4096];
  while (server_->WaitFor(fd_, POLLIN)) {
    const ssize_t received = recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (received <= 0) return;
  }
}

void TestConnection::Reset() {
  if (fd_ < 0) return;
  // Lingering with zero time makes close send a reset, so the client sees the connection reset
  // rather than an orderly end.
  linger option{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
  close(fd_);
  // The -1 tells the connection thread not to close the descriptor a second time.
  fd_ = -1;
}

bool TestConnection::Pause(std::chrono::milliseconds duration) {
  // With fd -1 only the wake pipe is polled, so this returns true after the full duration and
  // false once Stop has run.
  return server_->WaitFor(-1, 0, static_cast<int>(duration.count()));
}

// ---- HttpTestServer ----

HttpTestServer::HttpTestServer(Handler handler, int port) : handler_(std::move(handler)) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  listenFd_ = NewSocket();
  const int reuse = 1;
  // SO_REUSEADDR lets a fixed port be bound again while an earlier connection on it lingers in
  // TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  port_ = BindLoopback(listenFd_, port);
  if (listen(listenFd_, 64) != 0) Fail("listen");
  // Started last, after every member the loop reads has been set.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  // Stop must run before the descriptors close, because the threads still poll them.
  Stop();
  close(listenFd_);
  close(wakeRead_);
  close(wakeWrite_);
}

void HttpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, such as the destructor's after an explicit Stop, returns without writing or
    // joining again.
    if (stopped_) return;
    stopped_ = true;
  }
  // Set before the pipe write, so any wait it wakes already sees stopping_ and returns false.
  stopping_.store(true);
  // The pipe stays readable from now on, which wakes every wait.
  const char byte = 0;
  while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  acceptThread_.join();
  // No thread is added once the accept loop has ended.
  for (std::thread& thread : connectionThreads_) thread.join();
  connectionThreads_.clear();
}

std::string HttpTestServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpTestServer::Url(std::string_view pathAndQuery) const {
  return "http://" + HostPort() + std::string(pathAndQuery);
}

std::vector<std::string> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool HttpTestServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpTestServer::Record(std::string request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  recorded_.notify_all();
}

bool HttpTestServer::WaitFor(int fd, short events, int timeoutMs) const {
  for (;;) {
    // The wake pipe is always entry 0, so a negative fd only shortens the poll count to 1.
    pollfd entries[2] = {{wakeRead_, POLLIN, 0}, {fd, events, 0}};
    const int result = poll(entries, fd >= 0 ? 2 : 1, timeoutMs);
    if (result < 0 && errno == EINTR) continue;
    // Once stopping, callers get false even if their own descriptor is ready.
    if (result < 0 || stopping_.load()) return false;
    // A timeout returns true: callers retry their nonblocking call, and Pause treats it as the
    // pause having elapsed.
    if (result == 0) return true;  // timed out, still running
    // Any event on the descriptor counts as ready, including error or hangup; the following recv
    // or send reports which.
    return entries[1].revents != 0;
  }
}

void HttpTestServer::AcceptLoop() {
  while (WaitFor(listenFd_, POLLIN)) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop waits again.
    if (fd < 0) continue;
    connections_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    connectionThreads_.emplace_back([this, fd] {
      TestConnection connection(this, fd);
      handler_(connection);
      // Closes the socket unless the handler reset it, which leaves fd_ at -1.
      if (connection.fd_ >= 0) close(connection.fd_);
    });
  }
}

HttpTestServer::Handler HttpTestServer::Reply(std::string reply) {
  return [reply = std::move(reply)](TestConnection& connection) {
    connection.ReadRequest();
    connection.Send(reply);
  };
}

HttpTestServer::Handler HttpTestServer::ReplyWith(
    std::function<std::string(const std::string&)> reply) {
  return [reply = std::move(reply)](TestConnection& connection) {
    const std::string request = connection.ReadRequest();
    connection.Send(reply(request));
  };
}

// Never answers. It keeps the connection open until the client closes it or the server stops.
HttpTestServer::Handler HttpTestServer::Silent() {
  return [](TestConnection& connection) {
    connection.ReadRequest();
    connection.WaitForPeerToClose();
  };
}

HttpTestServer::Handler HttpTestServer::SlowReply(std::string reply, size_t chunk,
                                                  std::chrono::milliseconds pause) {
  return [reply = std::move(reply), chunk, pause](TestConnection& connection) {
    connection.ReadRequest();
    connection.SendSlowly(reply, chunk, pause);
  };
}

// Sends only the partial bytes; the connection closes when the handler returns, so the client sees
// a truncated reply.
HttpTestServer::Handler HttpTestServer::CloseEarly(std::string partial) {
  return [partial = std::move(partial)](TestConnection& connection) {
    connection.ReadRequest();
    connection.Send(partial);
  };
}

HttpTestServer::Handler HttpTestServer::ResetAfterRequest() {
  return [](TestConnection& connection) {
    connection.ReadRequest();
    connection.Reset();
  };
}

// Ok("hi") gives "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi".
std::string HttpTestServer::Ok(std::string_view body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// ---- RefusingPort ----

RefusingPort::RefusingPort() {
  // The socket is bound but never listens, so connects to port_ are refused while this object
  // lives.
  fd_ = NewSocket();
  port_ = BindLoopback(fd_);
}

RefusingPort::~RefusingPort() { close(fd_); }

// ---- UnansweredPort ----

UnansweredPort::UnansweredPort() {
  listenFd_ = NewSocket();
  port_ = BindLoopback(listenFd_);
  // A backlog of 0 holds one pending connection; the filler takes it, so
  // the kernel drops the handshake of any further one.
  if (listen(listenFd_, 0) != 0) Fail("listen");
  fillerFd_ = NewSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (connect(fillerFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    Fail("connect");
  }
}

UnansweredPort::~UnansweredPort() {
  close(fillerFd_);
  close(listenFd_);
}

}  // namespace sigspam::testing
