// The process's standard streams as the commands need them: whether they
// are terminals, how wide the terminal is, and the command's own output
// taken apart from what the engine prints. One implementation per system
// (console_posix.cpp, console_windows.cpp).
#ifndef SIGSPAM_TOOLS_CONSOLE_H_
#define SIGSPAM_TOOLS_CONSOLE_H_

#include <cstdio>

namespace sigspam::cli {

// Sets the standard streams up for the commands, before anything is
// written: output passes bytes as they are (the same on every system, no
// "\r\n" on Windows), and a Windows console shows the progress line's
// terminal sequences.
void SetUpStandardStreams();

// Whether standard output, or standard error, is a terminal (a console
// window on Windows).
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

// The width of the terminal standard error shows in; 80 when unknown.
int TerminalColumns();

// Gives the command a stream of its own on what standard output is now,
// writing bytes as they are (no newline translation), and points the
// process's standard output (what the engine prints to) at standard error
// (engineToStderr) or at nothing. Null, with standard output left as it
// was, when the system refuses.
std::FILE* TakeStandardOutput(bool engineToStderr);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_CONSOLE_H_
