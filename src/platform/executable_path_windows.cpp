// The host executable's path as the system loader knows it.
#if defined(_WIN32)

#include <windows.h>

#include "platform/executable_path.h"

namespace sigspam {

std::string ExecutablePath() {
  // MAX_PATH is the classic limit; a longer path is cut by the call and
  // reported as filling the buffer, which counts as unknown here.
  char buffer[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::string();
  return std::string(buffer, n);
}

}  // namespace sigspam

#endif  // _WIN32
