/*
 * Listens on a free loopback port and, while forwarding, connects each accepted client to the
 * target port and copies bytes both ways. A single thread started by the constructor polls the
 * listening socket and every pair, and it reads the atomic mode once per pass. In stopped mode it
 * resets every open connection with RST and resets each new one as soon as it is accepted. In hung
 * mode it accepts new connections but never reads them, and it stops polling the existing pairs,
 * so nothing moves. The destructor sets stopping_ and joins the thread, which closes what it still
 * holds, then closes the listening socket.
 */
#include "server/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace sigspam::testing {
namespace {

int ListenOnLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("TcpRelay: cannot listen on loopback");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Returns -1 when the target refuses the connection, and the caller then resets the client.
int ConnectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Used on both sides of a pair and on held connections, so each peer sees a reset instead of an
// orderly end.
void Reset(int fd) {
  linger hard{1, 0};  // close with RST, as a killed server's kernel does
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

}  // namespace

TcpRelay::TcpRelay(int targetPort) : targetPort_(targetPort) {
  listenFd_ = ListenOnLoopback(&port_);
  // Started only after listenFd_ and port_ are set, so Run polls a socket that is already
  // listening.
  thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
  // Run checks stopping_ at the top of each pass, and poll waits at most 20 ms, so join returns
  // within about one pass.
  stopping_ = true;
  thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

void TcpRelay::SetMode(Mode mode) { mode_ = mode; }

// One thread polls everything: the listening socket and each pair.
void TcpRelay::Run() {
  std::vector<std::pair<int, int>> pairs;  // client side, server side
  std::vector<int> held;                   // accepted while hung, never served
  while (!stopping_) {
    // One snapshot per pass, so a SetMode call made during the pass takes effect from the next
    // pass.
    const Mode mode = mode_;
    if (mode == Mode::kStopped) {
      for (auto [a, b] : pairs) {
        Reset(a);
        Reset(b);
      }
      pairs.clear();
      for (int fd : held) Reset(fd);
      held.clear();
    }
    std::vector<pollfd> fds;
    fds.push_back({listenFd_, POLLIN, 0});
    // In hung mode the pairs are left out of the poll set, so their data stays in kernel buffers
    // while both ends stay open.
    if (mode == Mode::kForwarding) {
      for (auto [a, b] : pairs) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
    }
    // A timeout or an error loops again, so stopping_ and the mode are rechecked at least every 20
    // ms.
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        if (mode == Mode::kStopped) {
          Reset(client);  // as good as refused
        } else if (mode == Mode::kHung) {
          held.push_back(client);
        } else {
          const int server = ConnectToLoopback(targetPort_);
          if (server < 0) {
            Reset(client);
          } else {
            pairs.emplace_back(client, server);
          }
        }
      }
    }
    if (mode != Mode::kForwarding) continue;
    std::vector<size_t> broken;
    // fds[0] is the listener, and pair k sits at 1+2k (client) and 2+2k (server); a pair accepted
    // in this same pass is not in fds yet and is first polled on the next pass.
    for (size_t i = 0; i + 1 < fds.size(); i += 2) {
      const size_t pair = i / 2;
      for (int side = 0; side < 2; ++side) {
        const pollfd& p = fds[1 + i + side];
        // POLLHUP and POLLERR also lead to recv, which then returns 0 or -1 and marks the pair
        // broken.
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[16384];
        const ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
        const int to = side == 0 ? pairs[pair].second : pairs[pair].first;
        // End of stream, an error or a short send ends the whole pair; break skips its other side,
        // so each pair is recorded at most once.
        if (n <= 0 || send(to, buffer, n, MSG_NOSIGNAL) != n) {
          broken.push_back(pair);
          break;
        }
      }
    }
    // broken holds indexes in ascending order, so erasing from the back keeps the remaining
    // indexes valid.
    for (auto it = broken.rbegin(); it != broken.rend(); ++it) {
      close(pairs[*it].first);
      close(pairs[*it].second);
      pairs.erase(pairs.begin() + *it);
    }
  }
  // On shutdown the connections are closed normally, not reset.
  for (auto [a, b] : pairs) {
    close(a);
    close(b);
  }
  for (int fd : held) close(fd);
}

}  // namespace sigspam::testing
