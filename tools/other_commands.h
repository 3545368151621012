// The subcommands besides `scan`: normalize, update, stats, ip, version.
// Each returns the process's exit status and reports errors on standard
// error.
#ifndef SIGSPAM_TOOLS_OTHER_COMMANDS_H_
#define SIGSPAM_TOOLS_OTHER_COMMANDS_H_

#include <string>
#include <vector>

#include "engine_options.h"

namespace sigspam::cli {

struct NormalizeOptions {
  std::string path;  // a message file, an mbox file or "-"
  int index = 1;     // which message of an mbox file
  bool showFields = false;
};

// Prints the normalised text the matcher sees for one message (its bytes
// as they are, then a line break); with showFields the decomposed body
// and address texts first.
int NormalizeCommand(const EngineOptions& engineOptions, const NormalizeOptions& options);

// One update cycle from the service; prints the counts.
int UpdateCommand(const EngineOptions& engineOptions);

struct StatsOptions {
  bool json = false;
  std::string definitionsFile;  // WriteDefsToFile
  std::string keywordsFile;     // WriteDefStat
};

// Counts and dates of what the engine holds.
int EngineStatsCommand(const EngineOptions& engineOptions, const StatsOptions& options);

// Whether each address is on the blocked list: 0 none is, 1 one is, 2 an
// address is not an IPv4 address.
int IpCommand(const EngineOptions& engineOptions, const std::vector<std::string>& addresses);

// The tool's and the engine's versions.
int VersionCommand();

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_OTHER_COMMANDS_H_
