// A fault-injecting hop between the engine and the real definitions
// server: the engine's service URLs name the proxy, which forwards each
// request to sigspam-server and hands the reply back, as it is or broken
// in the way the current fault says.
//
// Header-only so that each test executable of this directory can use it.
#ifndef SIGSPAM_TESTS_ROBUSTNESS_FAULT_PROXY_H_
#define SIGSPAM_TESTS_ROBUSTNESS_FAULT_PROXY_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "support/http_test_server.h"

namespace sigspam::testing {

enum class Fault {
  kNone,           // the server's reply, unchanged
  kServerDown,     // the connection is refused (the proxy's port closes)
  kSilent,         // accepts, reads the request, never answers
  kSlow,           // the server's reply in small pieces with pauses
  kTruncated,      // the reply cut in the middle of its body
  kGarbageBase64,  // the body replaced by text that is not Base64
  kNotOk,          // status 503 instead of 200, body unchanged
  kOversize,       // the body padded beyond the client's reply limit
};

inline const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return "None";
    case Fault::kServerDown:
      return "ServerDown";
    case Fault::kSilent:
      return "Silent";
    case Fault::kSlow:
      return "Slow";
    case Fault::kTruncated:
      return "Truncated";
    case Fault::kGarbageBase64:
      return "GarbageBase64";
    case Fault::kNotOk:
      return "NotOk";
    case Fault::kOversize:
      return "Oversize";
  }
  return "?";
}

class FaultProxy {
 public:
  explicit FaultProxy(int upstreamPort) : upstreamPort_(upstreamPort) { Open(); }
  ~FaultProxy() { server_.reset(); }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Changes the behaviour for the connections that follow and forgets the
  // replies counted so far. kServerDown closes the port (a later fault
  // opens it again, on the same port).
  void Set(Fault fault) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fault_ = fault;
      faulted_.clear();
    }
    if (fault == Fault::kServerDown) {
      server_.reset();
    } else if (!server_) {
      Open();
    }
  }

  // "http://127.0.0.1:<port>", for the engine's service URLs.
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replies that got the current fault, per endpoint (the first path
  // component of the request, e.g. "/nuq/").
  int FaultedReplies(const std::string& endpoint) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = faulted_.find(endpoint);
    return found == faulted_.end() ? 0 : found->second;
  }

  // The least number of faulted replies over `endpoints`.
  int LeastFaultedReplies(const std::set<std::string>& endpoints) const {
    int least = -1;
    for (const std::string& endpoint : endpoints) {
      const int count = FaultedReplies(endpoint);
      if (least < 0 || count < least) least = count;
    }
    return least < 0 ? 0 : least;
  }

  // Bytes every oversized reply is padded with.
  static constexpr size_t kOversizePadding = 1100 * 1024;

 private:
  void Open() {
    server_ = std::make_unique<HttpTestServer>(
        [this](TestConnection& connection) { Handle(connection); }, port_);
    port_ = server_->Port();
  }

  void Handle(TestConnection& connection) {
    const std::string request = connection.ReadRequest();
    Fault fault;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fault = fault_;
    }
    if (fault == Fault::kSilent) {
      Count(request);
      connection.WaitForPeerToClose();
      return;
    }
    std::string reply = Forward(request);
    const size_t blankLine = reply.find("\r\n\r\n");
    const size_t bodyStart = blankLine == std::string::npos ? reply.size() : blankLine + 4;
    switch (fault) {
      case Fault::kNone:
      case Fault::kServerDown:
        connection.Send(reply);
        return;
      case Fault::kSlow:
        Count(request);
        connection.SendSlowly(reply, 24, std::chrono::milliseconds(15));
        return;
      case Fault::kTruncated:
        reply.resize(bodyStart + (reply.size() - bodyStart) / 2);
        break;
      case Fault::kGarbageBase64:
        reply.replace(bodyStart, std::string::npos,
                      "<html>*** service temporarily unavailable; retry later! ***</html>");
        break;
      case Fault::kNotOk: {
        const size_t status = reply.find("200 OK");
        if (status != std::string::npos) reply.replace(status, 6, "503 Service Unavailable");
        break;
      }
      case Fault::kOversize:
        reply.append(kOversizePadding, 'A');
        break;
      case Fault::kSilent:
        break;
    }
    Count(request);
    connection.Send(reply);
  }

  // Sends the request head to the server and reads its whole reply.
  std::string Forward(const std::string& request) const {
    std::string reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(upstreamPort_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
      char buffer[16384];
      pollfd entry{fd, POLLIN, 0};
      while (::poll(&entry, 1, 10000) == 1) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
      }
    }
    ::close(fd);
    return reply;
  }

  void Count(const std::string& request) {
    // "GET http://host:port/nuq/...": the endpoint is the first path part.
    const size_t scheme = request.find("//");
    const size_t path =
        scheme == std::string::npos ? std::string::npos : request.find('/', scheme + 2);
    const size_t next = path == std::string::npos ? std::string::npos : request.find('/', path + 1);
    if (next == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++faulted_[request.substr(path, next - path + 1)];
  }

  const int upstreamPort_;
  int port_ = 0;
  std::unique_ptr<HttpTestServer> server_;
  mutable std::mutex mutex_;
  Fault fault_ = Fault::kNone;
  std::map<std::string, int> faulted_;
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_ROBUSTNESS_FAULT_PROXY_H_
