// sigspam: the command-line scanner. It uses the engine only through the
// C interface of libsigspam.so (sigspam.dll on Windows), as any host
// program does.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "command_support.h"
#include "console.h"
#include "engine_cli_options.h"
#include "engine_library.h"
#include "engine_options.h"
#include "library_loader.h"
#include "other_commands.h"
#include "process_end.h"
#include "scan_command.h"

namespace {

using sigspam::cli::AddEngineOptions;
using sigspam::cli::EngineOptions;

// Shown both under the main help and under the scan command's footer.
constexpr char kExitStatuses[] =
    "Exit status: 0 no spam found (or nothing blocked), 1 spam found (or an\n"
    "address blocked), 2 an error (bad option, unreadable file, no definitions\n"
    "because the server cannot be reached and nothing is cached).";

}  // namespace

int main(int argc, char** argv) {
  namespace cli = sigspam::cli;
  cli::SetUpStandardStreams();
  CLI::App app{std::string("sigspam: classify mail messages with the sigspam engine (") +
               cli::kEngineLibraryFile + ")"};
  // Exactly one subcommand must be given, otherwise parsing fails and the program ends with
  // kExitError.
  app.require_subcommand(1);
  app.footer(kExitStatuses);

  // One EngineOptions serves every subcommand; only one subcommand is parsed, so their values
  // never mix.
  EngineOptions engineOptions;

  cli::ScanOptions scan;
  CLI::App* scanCommand = app.add_subcommand(
      "scan",
      "Update the definitions, then classify every message of the given files, directories "
      "(recursively), mbox files and Maildir folders, plain or gzip-compressed; \"-\" reads "
      "standard input");
  scanCommand
      ->add_option("path", scan.paths, "Message files, directories, mbox files (.gz too), Maildirs")
      ->required();
  scanCommand->add_flag("--json", scan.json, "Write JSON lines instead of text");
  scanCommand->add_flag("--only-spam", scan.onlySpam, "Print lines for spam only");
  // These flags are negative, so they go to locals that set scan.summary and scan.progress after
  // parsing.
  bool noSummary = false;
  bool noProgress = false;
  scanCommand->add_flag("--no-summary", noSummary, "Leave out the summary");
  scanCommand->add_flag("--no-progress", noProgress, "Never show the progress bar");
  // Range(1, 256) rejects 0 and negative job counts while parsing.
  scanCommand
      ->add_option("-j,--jobs", scan.jobs, "Classification threads (default: cores, at most 4)")
      ->check(CLI::Range(1, 256));
  AddEngineOptions(scanCommand, &engineOptions, true);
  scanCommand->footer(
      "One line per message: PATH[#N]: clean | spam (definition ID) | spam (blocked sender),\n"
      "where #N numbers the messages of an mbox file that holds several. The summary gives\n"
      "the counts, the time and the rate. Files that cannot be read, or only in part, are\n"
      "reported on standard error; every message that can be read is still classified.\n\n" +
      std::string(kExitStatuses));

  cli::NormalizeOptions normalize;
  CLI::App* normalizeCommand = app.add_subcommand(
      "normalize",
      "Print the normalised text the matcher sees for a message: its body and address fields "
      "as IsSpamByMime takes them, normalised with the service's omission list");
  normalizeCommand
      ->add_option("file", normalize.path, "Message file, mbox file (either may be gzip) or \"-\"")
      ->required();
  // PositiveNumber refuses 0, since messages are numbered from 1.
  normalizeCommand->add_option("--index", normalize.index, "Message of an mbox file (from 1)")
      ->check(CLI::PositiveNumber);
  normalizeCommand->add_flag("--fields", normalize.showFields,
                             "Print the decomposed body and address fields first");
  AddEngineOptions(normalizeCommand, &engineOptions, true);

  CLI::App* updateCommand = app.add_subcommand(
      "update",
      "Run one update cycle against the server and print the counts; the cache files "
      "are written for later --offline runs");
  AddEngineOptions(updateCommand, &engineOptions, false);

  cli::StatsOptions stats;
  CLI::App* statsCommand = app.add_subcommand(
      "stats", "Print the counts of definitions, omissions and blocked IPs, and the dates");
  statsCommand->add_flag("--json", stats.json, "Write one JSON object");
  statsCommand->add_option("--write-definitions", stats.definitionsFile,
                           "Also dump every definition, in the service's record form, to FILE");
  statsCommand->add_option("--write-keywords", stats.keywordsFile,
                           "Also write the keyword index statistics to FILE");
  AddEngineOptions(statsCommand, &engineOptions, true);

  std::vector<std::string> addresses;
  CLI::App* ipCommand =
      app.add_subcommand("ip", "Tell whether IPv4 addresses are on the blocked-sender list");
  // required: the ip command needs at least one address.
  ipCommand->add_option("address", addresses, "IPv4 addresses")->required();
  AddEngineOptions(ipCommand, &engineOptions, true);

  app.add_subcommand("version", "Print the versions of sigspam and of the engine");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // A help request prints the help and returns CLI11's exit code for it, not kExitError.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Any other parse error is printed and the status is kExitError, whatever code app.exit gives.
    app.exit(e);
    return cli::kExitError;
  }
  scan.summary = !noSummary;

  std::string loadError;
  // The library is loaded only after parsing succeeded, so help and bad options work without it.
  if (!cli::LoadEngineLibrary(&loadError)) {
    cli::PrintError(loadError);
    return cli::kExitError;
  }

  scan.progress = !noProgress;

  // Each command has terminated the engine by the time it returns.
  if (scanCommand->parsed()) cli::EndProcess(cli::ScanCommand(engineOptions, scan));
  if (normalizeCommand->parsed()) cli::EndProcess(cli::NormalizeCommand(engineOptions, normalize));
  if (updateCommand->parsed()) cli::EndProcess(cli::UpdateCommand(engineOptions));
  if (statsCommand->parsed()) cli::EndProcess(cli::EngineStatsCommand(engineOptions, stats));
  if (ipCommand->parsed()) cli::EndProcess(cli::IpCommand(engineOptions, addresses));
  cli::EndProcess(cli::VersionCommand());
}
