#include "platform/executable_path.h"

namespace sigspam {

std::string ExecutableDirectory() {
  const std::string path = ExecutablePath();
  const size_t last = path.rfind(kDirectorySeparator);
  // A separator only in the first position is not a usable directory.
  if (last == std::string::npos || last == 0) return std::string();
  return path.substr(0, last + 1);
}

}  // namespace sigspam
