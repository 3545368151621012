// QueryWeb on arbitrary HTTP replies: the input is the whole reply a
// loopback server sends back before it closes. QueryWeb must return the
// decoded body exactly when the reply holds "200 OK" and a blank line after
// it (within its first NUL byte) and the body decodes, and nothing
// otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "storage/reply_decoding.h"
#include "web/web_query.h"
#include "web/web_timeouts.h"

namespace {

// Every wait of the server is bounded; the client never keeps it longer.
constexpr int kServerWaitMs = 5000;

// A loopback server that answers one connection per input with the
// current reply, on its own thread for the whole run.
class CannedServer {
 public:
  CannedServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      sigspam::fuzz::Fail("cannot listen on the loopback interface");
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  int port() const { return port_; }

  // Makes `reply` the answer to the next connection.
  void Arm(std::string_view reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_.assign(reply);
    served_ = false;
  }

  // Waits until the connection of the last Arm has been answered and
  // closed, so that inputs do not overlap.
  void WaitServed() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.wait_for(lock, std::chrono::milliseconds(2 * kServerWaitMs),
                        [this] { return served_; })) {
      sigspam::fuzz::Fail("the client never connected");
    }
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = reply_;
      }
      ReadRequestHead(fd);
      Send(fd, reply);
      ::shutdown(fd, SHUT_WR);
      DrainUntilClosed(fd);
      ::close(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      served_ = true;
      done_.notify_all();
    }
  }

  static bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kServerWaitMs) == 1;
  }

  static void ReadRequestHead(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && Readable(fd)) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<size_t>(got));
    }
  }

  static void Send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  static void DrainUntilClosed(int fd) {
    char buffer[4096];
    while (Readable(fd) && ::recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
  }

  int listenFd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable done_;
  std::string reply_;
  bool served_ = true;
};

CannedServer* g_server = nullptr;
std::string g_url;

// What QueryWeb must make of `reply`: true with the text, or false.
bool Expected(std::string_view reply, std::string* text) {
  reply = reply.substr(0, reply.find('\0'));
  const size_t status = reply.find("200 OK");
  if (status == std::string_view::npos) return false;
  const size_t blankLine = reply.find("\r\n\r\n", status);
  if (blankLine == std::string_view::npos) return false;
  const std::string_view body = reply.substr(blankLine + 4);
  if (body.size() > sigspam::kMaxQueryBodyLength) return false;
  std::string decoded;
  if (sigspam::DecodeReply(body, &decoded) != 1) return false;
  text->assign(decoded.c_str());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sigspam::fuzz::SilenceStandardOutput();
  sigspam::SetWebTimeoutsForTesting(kServerWaitMs, kServerWaitMs);
  g_server = new CannedServer();
  g_url = "http://127.0.0.1:" + std::to_string(g_server->port()) + "/rpc/GetDefs?p0=AB&p2=0";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply = sigspam::fuzz::Bytes(data, size);
  g_server->Arm(reply);
  std::string text = "stale";
  const int result = sigspam::QueryWeb(g_url.c_str(), &text);
  g_server->WaitServed();

  std::string expectedText;
  const bool expected = Expected(reply, &expectedText);
  if (result != (expected ? 1 : 0)) sigspam::fuzz::Fail("QueryWeb's result is wrong");
  if (expected && text != expectedText) sigspam::fuzz::Fail("QueryWeb's text is wrong", text);
  return 0;
}
