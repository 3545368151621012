/*
 * Finds the default cache directory from XDG_CACHE_HOME, then HOME, then the password database,
 * and limits a new directory to its owner.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "user_directories.h"

namespace sigspam::cli {

const char kDirectorySeparator = '/';

std::string DefaultCacheDirectory() {
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  // Only an absolute XDG_CACHE_HOME is used; a relative or empty one falls through to the home
  // directory.
  if (cacheHome != nullptr && cacheHome[0] == '/') return std::string(cacheHome) + "/sigspam";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  // With no home directory anywhere, the result is empty.
  if (home == nullptr || home[0] == '\0') return std::string();
  return std::string(home) + "/.cache/sigspam";
}

void RestrictToOwner(const std::string& directory) {
  // The caches hold what the service sent for this user's key.
  chmod(directory.c_str(), 0700);
}

}  // namespace sigspam::cli
