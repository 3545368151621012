/*
 * Reads the executable's path from the /proc/self/exe link.
 */
#if !defined(_WIN32)

#include <unistd.h>

#include <climits>

#include "platform/executable_path.h"

namespace sigspam {

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1];
  // readlink writes no terminating NUL, so the length n sizes the text.
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace sigspam

#endif  // !_WIN32
