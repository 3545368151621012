// Ending the scanner's process once a command is done and the engine has
// been told to Terminate. One implementation per system
// (process_end_posix.cpp, process_end_windows.cpp).
#ifndef SIGSPAM_TOOLS_PROCESS_END_H_
#define SIGSPAM_TOOLS_PROCESS_END_H_

namespace sigspam::cli {

// Flushes every output stream and ends the process with `status`.
[[noreturn]] void EndProcess(int status);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_PROCESS_END_H_
