// Where the engine writes its files and whether it logs: the output
// directory (home of the log file and, by default, of the cache files),
// the log file's path within it, and the debug level.
//
// Threading: the host sets these before UpdateDefinitions. The directory
// and the log path change together under the log lock, which the log
// writer holds while it uses the path; the debug level is an atomic.
#ifndef SIGSPAM_BASE_OUTPUT_SETTINGS_H_
#define SIGSPAM_BASE_OUTPUT_SETTINGS_H_

#include <atomic>
#include <cstdint>

#include "sigspam.h"

namespace sigspam {

inline constexpr int kMaxOutputDirectoryLength = SIGSPAM_MAX_OUTPUT_DIRECTORY_LENGTH;
inline constexpr int kLogFileNameLength = 10;  // "virevi.txt"
inline constexpr const char kLogFileName[] = "virevi.txt";

struct OutputSettings {
  OutputSettings();
  OutputSettings(const OutputSettings&) = delete;
  OutputSettings& operator=(const OutputSettings&) = delete;

  // Empty: the current directory for the log, the host executable's
  // directory for the cache files.
  char outputDirectory[kMaxOutputDirectoryLength + 1] = {};
  char logFilePath[kMaxOutputDirectoryLength + kLogFileNameLength + 1] = {};
  std::atomic<int32_t> debugLevel{0};
};

// The process-wide settings, constructed on first use and never destroyed.
OutputSettings& Output();

// Stores `directory` (at most 256 characters, else 0 and nothing changes)
// and the log path "<directory>virevi.txt"; no separator is inserted.
// Returns 1.
int ChangeOutputDirectory(const char* directory);

}  // namespace sigspam

#endif  // SIGSPAM_BASE_OUTPUT_SETTINGS_H_
