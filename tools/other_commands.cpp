/*
 * Implements the subcommands other than scan on top of the loaded engine library. Every command
 * except version opens an EngineSession through OpenEngine with the update need it requires. It
 * then queries or drives the engine through EngineExports and writes through Out. Each command
 * ends with Finish, so a failed write to standard output becomes an error status. NormalizeCommand
 * also reads one message from a file or mailbox and decomposes it before it hands the parts to the
 * engine.
 */
#include "other_commands.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "analysis/message_texts.h"
#include "command_support.h"
#include "engine_library.h"
#include "engine_session.h"
#include "input_stream.h"
#include "mailbox_reader.h"
#include "tool_output.h"

#ifndef SIGSPAM_TOOL_VERSION
#define SIGSPAM_TOOL_VERSION "unknown"
#endif

namespace sigspam::cli {
namespace {

// Filled by the engine's GetStat in a single call.
struct Counts {
  int definitions = 0;
  int omissions = 0;
  int blockedIps = 0;
};

Counts EngineCounts() {
  Counts counts;
  EngineExports().GetStat(&counts.definitions, &counts.omissions, &counts.blockedIps);
  return counts;
}

// The value is read as seconds since the epoch and shown as a UTC date; zero or a negative value
// prints "-".
std::string DateText(int seconds) {
  if (seconds <= 0) return "-";
  const std::time_t time = seconds;
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &utc);
  return text;
}

// Returns -1 when the size cannot be read, for example for a cache file not written yet; SizeText
// shows that as "not written yet".
long long FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

std::string SizeText(long long bytes) {
  return bytes < 0 ? std::string("not written yet") : std::to_string(bytes) + " bytes";
}

void PrintBytes(const std::string& text) { std::fwrite(text.data(), 1, text.size(), Out()); }

// When FinishOutput reports a failure, kExitError replaces whatever status the command had,
// including kExitFound.
int Finish(int status) {
  if (!FinishOutput()) {
    PrintError("cannot write to standard output");
    return kExitError;
  }
  return status;
}

}  // namespace

int NormalizeCommand(const EngineOptions& engineOptions, const NormalizeOptions& options) {
  std::string reason;
  const std::unique_ptr<InputStream> stream = OpenInputStream(options.path, &reason);
  if (stream == nullptr) {
    PrintError(options.path + ": cannot read: " + reason);
    return kExitError;
  }
  // Only the wanted message is kept, and of it the part the engine reads.
  MailboxReader reader(stream.get());
  MailMessage message;
  int count = 0;
  bool found = false;
  // Stops at the wanted message. If that index is never reached, count holds the index of the last
  // message read.
  while (!found && reader.Next(&message)) {
    count = message.index;
    found = message.index == options.index;
  }
  bool damaged = false;
  // Problems are reported even when the message was found. An error among them makes the final
  // status an error, but the output is still printed.
  for (const ReadProblem& problem : reader.TakeProblems()) {
    if (problem.error) damaged = true;
    (problem.error ? PrintError : PrintWarning)(options.path + ": " + problem.text);
  }
  if (!found) {
    // When no message was read at all, no extra line is printed; only the problems above are.
    if (count > 0) {
      PrintError(options.path + ": there is no message " + std::to_string(options.index) +
                 " (the " + (reader.isMbox() ? "mailbox holds " : "file holds ") +
                 std::to_string(count) + ")");
    }
    return kExitError;
  }

  sigspam::MessageTexts texts;
  if (!sigspam::DecomposeMessageTexts(message.text, &texts, &reason)) {
    PrintError(options.path + ": the message cannot be decomposed (" + reason +
               "); the engine classifies it as clean");
    return kExitError;
  }

  // The service's omission list takes part in normalising; it comes with
  // the update.
  EngineSession session;
  UpdateReport update;
  // The update is optional here, unlike kService in UpdateCommand and kData in IpCommand.
  if (!OpenEngine(engineOptions, UpdateNeed::kOptional, &session, &update)) return kExitError;

  int length = 0;
  const char* normalized =
      EngineExports().NormalizeEmail(texts.body.c_str(), texts.to.c_str(), texts.cc.c_str(),
                                     texts.from.c_str(), texts.replyTo.c_str(), &length);
  // A null result prints as an empty line. Otherwise exactly length bytes are kept, so zero bytes
  // inside the text survive.
  const std::string text(normalized != nullptr ? normalized : "",
                         normalized != nullptr ? static_cast<size_t>(length) : 0);
  if (options.showFields) {
    std::FILE* out = Out();
    std::fprintf(out, "to:       %s\ncc:       %s\nfrom:     %s\nreply-to: %s\n", texts.to.c_str(),
                 texts.cc.c_str(), texts.from.c_str(), texts.replyTo.c_str());
    std::fprintf(out, "body (%zu bytes):\n", texts.body.size());
    PrintBytes(texts.body);
    std::fprintf(out, "\nnormalised (%zu bytes):\n", text.size());
  }
  PrintBytes(text);
  PrintBytes("\n");
  return Finish(damaged ? kExitError : kExitClean);
}

int UpdateCommand(const EngineOptions& engineOptions) {
  EngineSession session;
  UpdateReport update;
  if (!OpenEngine(engineOptions, UpdateNeed::kService, &session, &update)) return kExitError;
  const Counts counts = EngineCounts();
  std::FILE* out = Out();
  std::fprintf(out, "updated from %s in %.2f s: %d definition records read (cache and service)\n",
               update.server.c_str(), update.seconds, update.records);
  std::fprintf(out, "definitions:  %d\n", counts.definitions);
  std::fprintf(out, "omissions:    %d\n", counts.omissions);
  std::fprintf(out, "blocked IPs:  %d\n", counts.blockedIps);
  std::fprintf(out, "cache:        %s\n", update.cacheDirectory.c_str());
  return Finish(kExitClean);
}

int EngineStatsCommand(const EngineOptions& engineOptions, const StatsOptions& options) {
  EngineSession session;
  UpdateReport update;
  if (!OpenEngine(engineOptions, UpdateNeed::kOptional, &session, &update)) return kExitError;
  const Counts counts = EngineCounts();
  // newest and oldest start at values DateText prints as "-", should GetMaxMinDef leave them
  // unset.
  int newest = -1;
  int oldest = 0;
  EngineExports().GetMaxMinDef(&newest, &oldest);
  // The file names are appended directly, so cacheDirectory must end with a path separator.
  const std::string definitionCache = update.cacheDirectory + "cache1.bin";
  const std::string ipCache = update.cacheDirectory + "cache2.bin";

  int status = kExitClean;
  // A failed export sets the error status, but the counts are still printed.
  if (!options.definitionsFile.empty() &&
      EngineExports().WriteDefsToFile(options.definitionsFile.c_str()) != 1) {
    PrintError("cannot write the definitions to " + options.definitionsFile);
    status = kExitError;
  }
  if (!options.keywordsFile.empty() &&
      EngineExports().WriteDefStat(options.keywordsFile.c_str()) != 1) {
    PrintError("cannot write the keyword statistics to " + options.keywordsFile);
    status = kExitError;
  }

  if (options.json) {
    const nlohmann::json stats = {{"definitions", counts.definitions},
                                  {"omissions", counts.omissions},
                                  {"blocked_ips", counts.blockedIps},
                                  {"newest_definition", DateText(newest)},
                                  {"oldest_definition", DateText(oldest)},
                                  {"source", UpdateSummary(update)},
                                  {"cache_directory", update.cacheDirectory},
                                  {"definition_cache_bytes", FileSize(definitionCache)},
                                  {"ip_cache_bytes", FileSize(ipCache)}};
    // error_handler_t::replace substitutes invalid UTF-8, for example in a path, instead of
    // throwing.
    const std::string line =
        stats.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    PrintBytes(line);
  } else {
    std::FILE* out = Out();
    std::fprintf(out, "definitions:        %d\n", counts.definitions);
    std::fprintf(out, "omissions:          %d\n", counts.omissions);
    std::fprintf(out, "blocked IPs:        %d\n", counts.blockedIps);
    std::fprintf(out, "newest definition:  %s\n", DateText(newest).c_str());
    std::fprintf(out, "oldest definition:  %s\n", DateText(oldest).c_str());
    std::fprintf(out, "source:             %s\n", UpdateSummary(update).c_str());
    std::fprintf(out, "definition cache:   %s (%s)\n", definitionCache.c_str(),
                 SizeText(FileSize(definitionCache)).c_str());
    std::fprintf(out, "blocked-IP cache:   %s (%s)\n", ipCache.c_str(),
                 SizeText(FileSize(ipCache)).c_str());
  }
  return Finish(status);
}

int IpCommand(const EngineOptions& engineOptions, const std::vector<std::string>& addresses) {
  EngineSession session;
  UpdateReport update;
  if (!OpenEngine(engineOptions, UpdateNeed::kData, &session, &update)) return kExitError;
  bool blocked = false;
  bool invalid = false;
  for (const std::string& address : addresses) {
    // 1 means blocked and 0 not blocked; any other answer means the text was refused. Every
    // address is checked, even after a refusal.
    switch (EngineExports().IsSpamByIP(address.c_str())) {
      case 1:
        blocked = true;
        std::fprintf(Out(), "%s: blocked\n", address.c_str());
        break;
      case 0:
        std::fprintf(Out(), "%s: not blocked\n", address.c_str());
        break;
      default:
        invalid = true;
        PrintError(address + ": not an IPv4 address");
    }
  }
  // An invalid address outranks a blocked one in the exit status.
  return Finish(invalid ? kExitError : blocked ? kExitFound : kExitClean);
}

int VersionCommand() {
  // Prefers the engine's own version string; when FillString fails, major.minor is built from the
  // number getters.
  char engine[16] = {0};
  if (EngineExports().FillString("version", engine, sizeof(engine)) != 1) {
    std::snprintf(engine, sizeof(engine), "%d.%d", EngineExports().GetVersionMajor(),
                  EngineExports().GetVersionMinor());
  }
  std::fprintf(Out(), "sigspam %s (engine libsigspam %s)\n", SIGSPAM_TOOL_VERSION, engine);
  return Finish(kExitClean);
}

}  // namespace sigspam::cli
