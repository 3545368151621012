// The engine log: plain-text lines appended to "virevi.txt" in the output
// directory and copied to standard output, when the debug level is not 0.
//
// Line format: the ctime text of the current local time without its
// newline, one blank, the message, CR LF. The file is opened and closed for
// every line. Lines are written whole under the log lock, so lines of
// different threads never interleave. A message too long for the 1,024-byte
// line is cut so that the line, with CR LF and terminator, fits.
#ifndef SIGSPAM_BASE_LOG_H_
#define SIGSPAM_BASE_LOG_H_

#include <cstdarg>
#include <string_view>

namespace sigspam {

inline constexpr int kLogLineSize = 1024;

// Writes one log line with `message` verbatim ("%" is not interpreted).
// Returns 1 if a line was written, 0 if logging is off.
int WriteLog(std::string_view message);

// printf-style variant of WriteLog.
int WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends `text` to the file at `path` (created if missing). On failure
// prints "Can't open file <path>" or "Write Error" to standard output and
// returns 0; returns 1 when every byte was written.
int AppendToFile(const char* path, std::string_view text);

// A worker's log line: "<workerName>: <formatted message>". Returns 0
// without writing when the worker's logging is off (fixed when the worker
// was created), else passes the line to WriteLog and returns 1.
int WorkerLog(bool logEnabled, const char* workerName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int WorkerLogV(bool logEnabled, const char* workerName, const char* format, va_list args);

}  // namespace sigspam

#endif  // SIGSPAM_BASE_LOG_H_
