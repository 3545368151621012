#include "tool_output.h"

#include <fcntl.h>
#include <unistd.h>

namespace sigspam::cli {
namespace {

std::FILE* g_out = nullptr;
bool g_outIsTerminal = false;
bool g_separated = false;

}  // namespace

std::FILE* Out() { return g_out != nullptr ? g_out : stdout; }

bool OutIsTerminal() { return g_separated ? g_outIsTerminal : isatty(STDOUT_FILENO) == 1; }

void SeparateEngineOutput(bool engineToStderr) {
  if (g_separated) return;
  g_separated = true;
  std::fflush(stdout);
  g_outIsTerminal = isatty(STDOUT_FILENO) == 1;
  const int own = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return;  // keep sharing descriptor 1 rather than lose output
  g_out = fdopen(own, "w");
  if (g_out == nullptr) {
    close(own);
    return;
  }
  setvbuf(g_out, nullptr, g_outIsTerminal ? _IOLBF : _IOFBF, 1 << 16);
  const int target = engineToStderr ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY);
  if (target >= 0) {
    dup2(target, STDOUT_FILENO);
    close(target);
  }
}

bool FinishOutput() {
  std::FILE* out = Out();
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace sigspam::cli
