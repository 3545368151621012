/*
 * Implements the socket calls for POSIX: opening IPv4 TCP sockets, connecting or waiting for data
 * within a time-out, and sending and receiving while retrying on EINTR. PollUntil is the shared
 * wait. It polls the socket together with the stop signal's pipe, so a Raise from another thread
 * wakes a blocked wait. ConnectWithin makes the socket non-blocking only for the connect and
 * restores blocking mode on every path. SendAll and ReceiveSome therefore always run on a blocking
 * socket.
 */
#if !defined(_WIN32)

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/socket_io.h"

namespace sigspam {
namespace {

using Clock = std::chrono::steady_clock;

// Polls `fd` for `events` together with the stop signal's pipe until the
// deadline. Returns kReady with the socket's revents, kTimedOut, kStopped
// or kError.
WaitResult PollUntil(int fd, short events, Clock::time_point deadline, const StopSignal& stop,
                     short* revents) {
  for (;;) {
    if (stop.IsRaised()) return WaitResult::kStopped;
    // The time left is recomputed on each pass, so retrying after EINTR never extends the
    // deadline. A deadline already past gives a zero poll, which returns at once.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entries[2] = {{fd, events, 0}, {static_cast<int>(stop.waitHandle()), POLLIN, 0}};
    // Without a wait handle (-1), only the socket is polled: the second entry is built but
    // ignored.
    const nfds_t count = stop.waitHandle() >= 0 ? 2 : 1;
    const int result = poll(entries, count, left > 0 ? static_cast<int>(left) : 0);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) return WaitResult::kError;
    // Checked after the poll, so a stop that woke the poll wins over a socket that became ready at
    // the same time.
    if (stop.IsRaised()) return WaitResult::kStopped;
    if (entries[0].revents != 0) {
      *revents = entries[0].revents;
      return WaitResult::kReady;
    }
    // A zero result means the deadline passed with nothing ready. Any other outcome loops and
    // checks again.
    if (result == 0) return WaitResult::kTimedOut;
  }
}

bool SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace

SocketHandle OpenTcpSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kNoSocket : fd;
}

bool CloseSocket(SocketHandle socket) { return close(static_cast<int>(socket)) == 0; }

WaitResult ConnectWithin(SocketHandle socket, const sockaddr_in& address, int timeoutMs,
                         const StopSignal& stop) {
  const int fd = static_cast<int>(socket);
  if (stop.IsRaised()) return WaitResult::kStopped;
  if (!SetNonBlocking(fd, true)) return WaitResult::kError;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  WaitResult result = WaitResult::kError;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    result = WaitResult::kReady;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    short revents = 0;
    result = PollUntil(fd, POLLOUT, deadline, stop, &revents);
    if (result == WaitResult::kReady) {
      int error = 0;
      socklen_t length = sizeof(error);
      // A socket also becomes writable when the connect fails, so SO_ERROR gives the real outcome.
      const bool connected =
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      if (!connected) result = WaitResult::kError;
    }
  }
  // A failure to restore blocking mode only turns a success into kError. An earlier failure or
  // stop keeps its own result.
  if (!SetNonBlocking(fd, false) && result == WaitResult::kReady) result = WaitResult::kError;
  return result;
}

WaitResult WaitReadable(SocketHandle socket, int timeoutMs, const StopSignal& stop) {
  short revents = 0;
  const WaitResult result =
      PollUntil(static_cast<int>(socket), POLLIN,
                Clock::now() + std::chrono::milliseconds(timeoutMs), stop, &revents);
  // POLLNVAL means the descriptor is not open.
  if (result == WaitResult::kReady && (revents & POLLNVAL) != 0) return WaitResult::kError;
  // POLLIN, POLLHUP and POLLERR all mean the next recv will not block.
  return result;
}

bool SendAll(SocketHandle socket, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer fail the send with EPIPE instead of raising SIGPIPE.
    const ssize_t sent = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    // Partial sends advance the buffer: with 100 bytes and 60 sent, the next pass sends the last
    // 40 from data + 60.
    size -= static_cast<size_t>(sent);
  }
  return true;
}

long ReceiveSome(SocketHandle socket, char* buffer, size_t size) {
  for (;;) {
    const ssize_t received = recv(static_cast<int>(socket), buffer, size, 0);
    if (received < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed its side.
    return received < 0 ? -1 : static_cast<long>(received);
  }
}

bool ShutdownSending(SocketHandle socket) {
  // SHUT_WR ends the sending side only, and the socket can still receive.
  return shutdown(static_cast<int>(socket), SHUT_WR) == 0;
}

}  // namespace sigspam

#endif  // !_WIN32
