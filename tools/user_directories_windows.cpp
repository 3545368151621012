#include <cstdlib>

#include "user_directories.h"

namespace sigspam::cli {

const char kDirectorySeparator = '\\';

std::string DefaultCacheDirectory() {
  // The per-user, per-machine application data (not roaming: the caches
  // are rebuilt from the service at will).
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || local[0] == '\0') return std::string();
  return std::string(local) + "\\sigspam";
}

void RestrictToOwner(const std::string&) {
  // A directory inherits the access list of its parent; under
  // %LOCALAPPDATA% that grants the user (and the system) alone.
}

}  // namespace sigspam::cli
