#include "platform/executable_path.h"

#include <unistd.h>

#include <climits>

namespace sigspam {

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExecutableDirectory() {
  const std::string path = ExecutablePath();
  const size_t last = path.rfind(kDirectorySeparator);
  // A separator only in the first position is not a usable directory.
  if (last == std::string::npos || last == 0) return std::string();
  return path.substr(0, last + 1);
}

}  // namespace sigspam
