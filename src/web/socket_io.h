// Blocking socket steps with time limits, for the web client. Each call
// works on one socket that the caller owns; any thread may call.
#ifndef SIGSPAM_WEB_SOCKET_IO_H_
#define SIGSPAM_WEB_SOCKET_IO_H_

#include <netinet/in.h>

#include <cstddef>

namespace sigspam {

// Connects `fd` to `address`, waiting at most `timeoutMs`. The socket is
// blocking again afterwards. False when the connection was refused, failed
// or did not complete in time.
bool ConnectWithTimeout(int fd, const sockaddr_in& address, int timeoutMs);

enum class WaitResult { kReady, kTimedOut, kError };

// Waits until `fd` has something to read (data, end of stream or an error
// that a read will report), at most `timeoutMs`. Interrupted waits resume
// with the time that is left.
WaitResult WaitReadable(int fd, int timeoutMs);

// Sends all `size` bytes, resuming after partial sends and interruptions.
// A peer that has gone fails the call with EPIPE; it never raises SIGPIPE.
bool SendAll(int fd, const char* data, size_t size);

}  // namespace sigspam

#endif  // SIGSPAM_WEB_SOCKET_IO_H_
