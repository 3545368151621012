// What the subcommands share: messages on standard error, exit statuses,
// and opening the engine with the options of its command line.
#ifndef SIGSPAM_TOOLS_COMMAND_SUPPORT_H_
#define SIGSPAM_TOOLS_COMMAND_SUPPORT_H_

#include <string>

#include "engine_options.h"
#include "engine_session.h"

namespace sigspam::cli {

// Exit statuses, as virus scanners use them.
inline constexpr int kExitClean = 0;  // nothing found
inline constexpr int kExitFound = 1;  // spam found (a blocked address, for `ip`)
inline constexpr int kExitError = 2;  // an error, with a message on standard error

// "sigspam: <text>" on standard error.
void PrintError(const std::string& text);
void PrintWarning(const std::string& text);

// What a command needs from the update.
enum class UpdateNeed {
  kData,      // definitions or blocked addresses to work with (scan, ip)
  kService,   // the service itself must answer (update)
  kOptional,  // whatever there is (normalize, stats)
};

// Resolves `options`, moves the command's output aside from the engine's
// and starts `session`. Prints a warning when the update failed but the
// cache files stand in, and an error when `need` is not met. Returns
// false after an error; the command then exits with kExitError.
bool OpenEngine(const EngineOptions& options, UpdateNeed need, EngineSession* session,
                UpdateReport* report);

// One line on where the engine's data came from, e.g. "updated from
// http://localhost:8470 in 0.02 s" or "cache only (--offline)".
std::string UpdateSummary(const UpdateReport& report);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_COMMAND_SUPPORT_H_
