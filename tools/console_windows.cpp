#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "console.h"

namespace sigspam::cli {
namespace {

// A console, not a file or pipe: _isatty also says yes for the NUL device.
bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void SetUpStandardStreams() {
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  DWORD mode = 0;
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (GetConsoleMode(error, &mode) != 0) {
    // Without it the console prints the progress line's "\033[K" as text
    // (older consoles refuse, and show it so).
    SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

bool StandardOutputIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

bool StandardErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

std::FILE* TakeStandardOutput(bool engineToStderr) {
  // The engine shares the C runtime (msvcrt.dll) and with it descriptor 1,
  // so moving that descriptor moves the engine's output too.
  const int own = _dup(1);
  if (own < 0) return nullptr;
  // A duplicate starts in text mode again.
  _setmode(own, _O_BINARY);
  std::FILE* out = _fdopen(own, "wb");
  if (out == nullptr) {
    _close(own);
    return nullptr;
  }
  const int target = engineToStderr ? _dup(2) : _open("NUL", _O_WRONLY);
  if (target >= 0) {
    _dup2(target, 1);
    _close(target);
  }
  return out;
}

}  // namespace sigspam::cli
