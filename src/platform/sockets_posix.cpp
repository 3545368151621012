#if !defined(_WIN32)

#include <csignal>

#include "platform/sockets.h"

namespace sigspam {

int StartSocketLibrary() {
  // A peer that closes early must fail a send with EPIPE, not kill the host
  // process with SIGPIPE. The web client also sends with MSG_NOSIGNAL; this
  // covers any other socket write.
  static const bool ignored = [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
    return true;
  }();
  (void)ignored;
  return 0;
}

}  // namespace sigspam

#endif  // !_WIN32
