// Where the user's files go on this system: the default directory of the
// engine's cache files, and making a directory private to its owner. One
// implementation per system (user_directories_posix.cpp,
// user_directories_windows.cpp).
#ifndef SIGSPAM_TOOLS_USER_DIRECTORIES_H_
#define SIGSPAM_TOOLS_USER_DIRECTORIES_H_

#include <string>

namespace sigspam::cli {

// POSIX: $XDG_CACHE_HOME/sigspam, else ~/.cache/sigspam. Windows:
// %LOCALAPPDATA%\sigspam. Empty when the system names no such place.
std::string DefaultCacheDirectory();

// Limits a directory the command just created to its owner (mode 0700 on
// POSIX; on Windows a new directory under the user's profile already is).
void RestrictToOwner(const std::string& directory);

// The character that ends a directory prefix the engine appends file
// names to: "/" on POSIX, "\" on Windows.
extern const char kDirectorySeparator;

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_USER_DIRECTORIES_H_
