/*
 * Turns a command's engine options into a started EngineSession and decides, from the UpdateReport
 * and what the command needs, whether the command can go on. Errors and warnings go to standard
 * error with the "sigspam:" prefix, and UpdateSummary condenses the same report into one line.
 */
#include "command_support.h"

#include <cstdio>

#include "tool_output.h"

namespace sigspam::cli {

void PrintError(const std::string& text) { std::fprintf(stderr, "sigspam: %s\n", text.c_str()); }

void PrintWarning(const std::string& text) {
  std::fprintf(stderr, "sigspam: warning: %s\n", text.c_str());
}

bool OpenEngine(const EngineOptions& options, UpdateNeed need, EngineSession* session,
                UpdateReport* report) {
  EngineSettings settings;
  std::string error;
  if (!ResolveEngineOptions(options, &settings, &error)) {
    PrintError(error);
    return false;
  }
  // Done before Start, so what the engine prints while updating is already kept apart from the
  // command's own output.
  SeparateEngineOutput(options.verbose);
  *report = session->Start(settings, options.offline, options.verbose);
  // Offline or updated counts as success; the only failure here is an offline data command that
  // finds no cache files.
  if (report->offline || report->updated) {
    if (report->offline && need == UpdateNeed::kData && !report->cacheFilesFound) {
      PrintError("no cached definitions in " + report->cacheDirectory +
                 "; run `sigspam update` (with --server URL) first, or drop --offline");
      return false;
    }
    return true;
  }
  const std::string failure = "cannot update from " + report->server + ": " + report->error;
  if (need == UpdateNeed::kService) {
    PrintError(failure);
    return false;
  }
  // A data command fails only when there are neither cache files nor loaded data; every other
  // failed update continues on the cache with a warning, including each kOptional one.
  if (need == UpdateNeed::kData && !report->cacheFilesFound && EngineIsEmpty()) {
    PrintError(failure + "; and there are no cached definitions in " + report->cacheDirectory +
               " (is sigspam-server running? see --server and --key)");
    return false;
  }
  PrintWarning(failure + "; using the cached data in " + report->cacheDirectory);
  return true;
}

std::string UpdateSummary(const UpdateReport& report) {
  char seconds[32];
  // Two decimals, e.g. 0.0234 seconds gives "0.02 s"; offline is checked before updated, so an
  // offline report never reads as an update.
  std::snprintf(seconds, sizeof(seconds), "%.2f s", report.seconds);
  if (report.offline) return "cache only (--offline), " + report.cacheDirectory;
  if (report.updated) return "updated from " + report.server + " in " + seconds;
  return "cache only (update failed: " + report.error + ")";
}

}  // namespace sigspam::cli
