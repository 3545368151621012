// `sigspam scan`: classifies every message of the given files, directories,
// mbox files and Maildir folders with IsSpamByMime, after bringing the
// definitions up to date.
#ifndef SIGSPAM_TOOLS_SCAN_COMMAND_H_
#define SIGSPAM_TOOLS_SCAN_COMMAND_H_

#include <string>
#include <vector>

#include "engine_options.h"

namespace sigspam::cli {

struct ScanOptions {
  std::vector<std::string> paths;
  int jobs = 0;  // classification threads; 0: DefaultJobs()
  bool json = false;
  bool onlySpam = false;
  bool summary = true;
  bool progress = true;
};

// Threads a scan uses by default: the cores, at most 4 (matching runs
// one at a time inside the engine; more threads only parse in parallel).
int DefaultJobs();

// Prints one line per message and a summary. Returns kExitError when a
// path could not be read or the engine could not be opened, else
// kExitFound when any message is spam, else kExitClean.
int ScanCommand(const EngineOptions& engineOptions, const ScanOptions& options);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_SCAN_COMMAND_H_
