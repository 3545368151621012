/*
 * Gives the console functions on POSIX through file descriptors: isatty for the terminal checks,
 * the window-size ioctl on standard error for the width, and descriptor duplication so the command
 * keeps its own standard output.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console.h"

namespace sigspam::cli {

void SetUpStandardStreams() {}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::FILE* TakeStandardOutput(bool engineToStderr) {
  // The copy gets a number of 3 or above, clear of the standard descriptors, and is closed on
  // exec.
  const int own = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return nullptr;
  std::FILE* out = fdopen(own, "w");
  if (out == nullptr) {
    close(own);
    return nullptr;
  }
  const int target = engineToStderr ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY);
  // If no target opens, descriptor 1 stays as it was, but the command still gets its stream.
  if (target >= 0) {
    dup2(target, STDOUT_FILENO);
    close(target);
  }
  return out;
}

}  // namespace sigspam::cli
