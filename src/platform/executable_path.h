// Where the host program's executable lives: the default directory of the
// cache files when the host sets no output directory.
#ifndef SIGSPAM_PLATFORM_EXECUTABLE_PATH_H_
#define SIGSPAM_PLATFORM_EXECUTABLE_PATH_H_

#include <string>

namespace sigspam {

// The platform's directory separator. Directory texts handed to the engine
// are used as plain prefixes and are expected to end in it.
#if defined(_WIN32)
inline constexpr char kDirectorySeparator = '\\';
#else
inline constexpr char kDirectorySeparator = '/';
#endif

// Full path of the running executable, or an empty text if the platform
// cannot tell.
std::string ExecutablePath();

// The executable's directory including its trailing separator, or an empty
// text when the path has no separator after its first character.
std::string ExecutableDirectory();

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_EXECUTABLE_PATH_H_
