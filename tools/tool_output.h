// The command's own standard output, kept apart from the engine's.
//
// The engine prints progress hints on the process's standard output
// whatever its debug level ("Loading Definitions", counters). Scan results
// and normalised texts must reach the user's pipe unmixed, so before the
// engine is used the command moves its own output to a duplicate of the
// original descriptor and points descriptor 1 at the null device (or,
// with --verbose, at standard error). The command's output is written
// byte for byte on every system (no "\r\n" on Windows).
//
// Main thread only; call SeparateEngineOutput before any engine call.
#ifndef SIGSPAM_TOOLS_TOOL_OUTPUT_H_
#define SIGSPAM_TOOLS_TOOL_OUTPUT_H_

#include <cstdio>

namespace sigspam::cli {

// Where the command writes its results: the original standard output.
std::FILE* Out();

// Whether the original standard output is a terminal.
bool OutIsTerminal();

// Moves the command's output aside and sends what the engine writes to
// standard output to standard error (engineToStderr) or nowhere. Once.
void SeparateEngineOutput(bool engineToStderr);

// Flushes Out(); false when writing failed (a full disk, a closed pipe).
bool FinishOutput();

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_TOOL_OUTPUT_H_
