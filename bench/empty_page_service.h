#ifndef SIGSPAM_BENCH_EMPTY_PAGE_SERVICE_H_
#define SIGSPAM_BENCH_EMPTY_PAGE_SERVICE_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "storage/reply_decoding.h"
#include "update/service_config.h"

namespace sigspam::bench {

// A loopback HTTP/1.0 service with nothing new, for the benchmarks that
// start the engine's update service: the two range endpoints answer with
// their ranges (an empty IP range: an empty body), every other query with
// an empty body. It serves one connection at a time on its own thread.
class EmptyPageService {
 public:
  explicit EmptyPageService(const std::string& definitionRange, const std::string& ipRange = "")
      : definitionRange_(EncodeReply(definitionRange)),
        ipRange_(ipRange.empty() ? std::string() : EncodeReply(ipRange)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EmptyPageService() {
    shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    close(listenFd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    for (;;) {
      const int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const std::string line = request.substr(0, request.find('\r'));
      std::string body;
      if (line.find(PathStart(kDefinitionRangeUrl)) != std::string::npos) {
        body = definitionRange_;
      } else if (line.find(PathStart(kBlockedIpRangeUrl)) != std::string::npos) {
        body = ipRange_;
      }
      const std::string reply =
          "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      if (write(fd, reply.data(), reply.size()) < 0) std::perror("write");
      close(fd);
    }
  }
  // "/uvj/" and the like: the endpoint's first path segment.
  static std::string PathStart(int index) {
    return std::string(DefaultUrlPath(index)).substr(0, 5);
  }

  std::string definitionRange_;
  std::string ipRange_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace sigspam::bench

#endif  // SIGSPAM_BENCH_EMPTY_PAGE_SERVICE_H_
