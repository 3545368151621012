#include "tool_output.h"

#include "console.h"

namespace sigspam::cli {
namespace {

std::FILE* g_out = nullptr;
bool g_outIsTerminal = false;
bool g_separated = false;

}  // namespace

std::FILE* Out() { return g_out != nullptr ? g_out : stdout; }

bool OutIsTerminal() { return g_separated ? g_outIsTerminal : StandardOutputIsTerminal(); }

void SeparateEngineOutput(bool engineToStderr) {
  if (g_separated) return;
  g_separated = true;
  std::fflush(stdout);
  g_outIsTerminal = StandardOutputIsTerminal();
  // On failure the command keeps sharing standard output rather than lose
  // its output.
  g_out = TakeStandardOutput(engineToStderr);
  if (g_out != nullptr) setvbuf(g_out, nullptr, g_outIsTerminal ? _IOLBF : _IOFBF, 1 << 16);
}

bool FinishOutput() {
  std::FILE* out = Out();
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace sigspam::cli
