// The system's text for a Windows error code, for messages to the user.
// Windows builds only.
#ifndef SIGSPAM_TOOLS_WINDOWS_ERROR_H_
#define SIGSPAM_TOOLS_WINDOWS_ERROR_H_

#include <windows.h>

#include <string>

namespace sigspam::cli {

// "The system cannot find the file specified" for ERROR_FILE_NOT_FOUND;
// "error 1234" when the system has no text for the code.
inline std::string WindowsErrorText(DWORD code) {
  char text[512];
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof(text), nullptr);
  // The system's texts end in ".\r\n"; messages built around them do not.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(code);
  return std::string(text, length);
}

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_WINDOWS_ERROR_H_
