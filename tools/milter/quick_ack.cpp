// Acknowledges what the mail server sends at once.
//
// The mail server writes some milter commands in two small pieces (the
// macros, then the command) with Nagle's algorithm on: the second piece
// waits until the first is acknowledged, and Linux delays that
// acknowledgement by some 40 ms when the milter has nothing to answer.
// Over TCP that added about 45 ms to every message, on a socket whose
// reads libmilter does itself. The milter is linked with
// -Wl,--wrap=read, so libmilter's reads come here: after each, a pending
// acknowledgement is sent at once (TCP_QUICKACK). On other descriptors
// the option is refused and nothing changes.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  const ssize_t received = __real_read(fd, buffer, size);
  if (received > 0) {
    const int savedErrno = errno;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
    errno = savedErrno;
  }
  return received;
}
