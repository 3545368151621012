/*
 * Timed blocking socket steps built on poll and a steady-clock deadline. ConnectWithTimeout
 * switches the socket to non-blocking only for the connect, waits for it to become writable, reads
 * the outcome and then restores blocking mode. WaitReadable waits for input, and SendAll repeats
 * send until every byte has gone. PollUntil serves both waits and recomputes the time left after
 * each interrupted poll, so the deadline bounds the whole wait.
 */
#include "web/socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace sigspam {
namespace {

using Clock = std::chrono::steady_clock;

// Polls `fd` for `events` until the deadline. Returns poll's result: 1
// ready, 0 timed out, -1 error.
int PollUntil(int fd, short events, Clock::time_point deadline, short* revents) {
  // Once the deadline has passed, poll gets a timeout of 0, which makes one last readiness check
  // without blocking.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd, events, 0};
    const int result = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    if (result < 0 && errno == EINTR) continue;
    *revents = entry.revents;
    return result;
  }
}

bool SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // The second fcntl call is skipped when the flag already has the wanted value.
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace

bool ConnectWithTimeout(int fd, const sockaddr_in& address, int timeoutMs) {
  if (!SetNonBlocking(fd, true)) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  // An interrupted non-blocking connect keeps going in the background, so it is waited for just
  // like EINPROGRESS.
  if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
    short revents = 0;
    if (PollUntil(fd, POLLOUT, deadline, &revents) == 1) {
      int error = 0;
      socklen_t length = sizeof(error);
      // Writability only means the attempt ended; SO_ERROR tells whether it succeeded (0) or, for
      // example, was refused.
      connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  // Blocking mode is restored on failure too, and a failed restore fails the whole call.
  return SetNonBlocking(fd, false) && connected;
}

WaitResult WaitReadable(int fd, int timeoutMs) {
  short revents = 0;
  const int result =
      PollUntil(fd, POLLIN, Clock::now() + std::chrono::milliseconds(timeoutMs), &revents);
  if (result == 0) return WaitResult::kTimedOut;
  if (result < 0 || (revents & POLLNVAL) != 0) return WaitResult::kError;
  // POLLIN, POLLHUP and POLLERR all mean the next recv will not block.
  return WaitResult::kReady;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short send, the pointer moves past the bytes sent and the loop sends the rest.
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace sigspam
