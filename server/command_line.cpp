/*
 * Declares the whole sigspam-server command line with CLI11: a global database option, the serve
 * subcommand and the groups of admin subcommands. Each option is bound to a local variable or an
 * options struct. After parsing, a chain of parsed() checks hands the one leaf subcommand that ran
 * to its command function and returns that function's exit code. Several leaves share variables
 * such as file, format, items and date; this works because only one subcommand is parsed per run.
 */
#include "server/command_line.h"

#include <CLI/CLI.hpp>
#include <thread>

#include "server/admin/admin_commands.h"
#include "server/admin/evaluate_command.h"
#include "server/admin/learn_command.h"
#include "server/serve_command.h"

namespace sigspam::server {

int RunCommandLine(int argc, char** argv) {
  CLI::App app{
      "sigspam-server: the definitions service that sigspam engines update from, and its admin "
      "commands",
      "sigspam-server"};
  // Exactly one top-level subcommand is required, and each group below requires one of its own, so
  // parsing fails rather than leaving nothing to run.
  app.require_subcommand(1);
  // With fallthrough, parent options such as --database may follow the subcommand name, e.g.
  // "definitions list -d other.db".
  app.fallthrough();
  std::string database = "sigspam.db";
  // The SIGSPAM_DATABASE environment variable fills this when -d is absent.
  app.add_option("-d,--database", database,
                 "SQLite database file (created when missing) or postgresql:// URL")
      ->envname("SIGSPAM_DATABASE")
      ->capture_default_str();

  // serve
  DefinitionsServiceOptions service;
  HttpServerOptions http;
  // hardware_concurrency returns 0 when the count is unknown; the max still gives at least 2
  // threads.
  http.threads = std::max(2u, std::thread::hardware_concurrency());
  int cacheMegabytes = 256;
  CLI::App* serve = app.add_subcommand("serve", "Run the definitions service");
  serve
      ->add_option("-l,--listen", http.listen,
                   "Address and port to listen on (host:port, [v6]:port)")
      ->capture_default_str();
  // CLI::Range rejects out-of-range values at parse time, so e.g. --threads 0 or 300 fails before
  // any command runs.
  serve->add_option("--threads", http.threads, "Event-loop threads")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  serve->add_option("--page-size", service.pageSize, "Records per page")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  // The range is 10 ms to 3,600,000 ms, which is one hour.
  serve
      ->add_option("--refresh-ms", service.refreshIntervalMs,
                   "How often to look for data changes, in milliseconds")
      ->capture_default_str()
      ->check(CLI::Range(10, 3600000));
  // Up to 65,536 MiB, which is 64 GiB.
  serve->add_option("--cache-mb", cacheMegabytes, "Memory for cached replies, in MiB")
      ->capture_default_str()
      ->check(CLI::Range(1, 65536));
  serve
      ->add_option("--max-connections", http.maxConnections,
                   "Open connections at most (capped below the open-file limit)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  serve
      ->add_option("--max-connections-per-client", http.maxConnectionsPerClient,
                   "Open connections at most from one client address")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  // The range is 100 ms to 600,000 ms, which is ten minutes.
  serve
      ->add_option("--timeout-ms", http.timeoutMs,
                   "Time a client has to send its request or take the reply")
      ->capture_default_str()
      ->check(CLI::Range(100, 600000));
  // The default binds the loopback interface, so /metrics and /healthz answer only local clients
  // unless this is changed.
  std::string adminListen = "127.0.0.1:8471";
  serve
      ->add_option("--admin-listen", adminListen,
                   "Address and port of /metrics and /healthz (\"none\": not served)")
      ->capture_default_str();
  serve
      ->add_option("--query-threads", service.queryThreads,
                   "Database connections that answer uncached queries")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  // The range is 100 ms to 60,000 ms, which is one minute.
  serve
      ->add_option("--query-timeout-ms", service.queryTimeoutMs,
                   "Time an uncached query may take before it is answered with 503")
      ->capture_default_str()
      ->check(CLI::Range(100, 60000));

  // definitions
  CLI::App* definitions =
      app.add_subcommand("definitions", "Add, import, list and remove spam definitions");
  definitions->require_subcommand(1);
  std::string signature, date, file, format = "auto", listFormat = "records";
  int32_t id = 0;
  std::vector<int32_t> attributes;
  std::vector<std::string> items;
  ListOptions list;
  CLI::App* definitionAdd = definitions->add_subcommand("add", "Add one definition");
  definitionAdd->add_option("signature", signature, "Signature text: offset^@^fragment~|~ segments")
      ->required();
  definitionAdd->add_option("--id", id, "Record ID (default: the next free one)");
  bool force = false;
  definitionAdd->add_flag("--force", force,
                          "Take an --id far above the highest ID issued (uses up the IDs between)");
  definitionAdd->add_option("--date", date, "Date YYYY-MM-DD (default: today)");
  // expected(4) makes --attributes take exactly four numbers, e.g. "--attributes 1 0 2 0". The
  // vector stays empty when the option is absent.
  definitionAdd
      ->add_option("--attributes", attributes, "The four numbers of the record (default 0 0 0 0)")
      ->expected(4);
  CLI::App* definitionImport = definitions->add_subcommand(
      "import", "Import definitions from a file of records or JSON lines; all or nothing");
  definitionImport->add_option("file", file, "File to read (- for standard input)")->required();
  definitionImport->add_option("--format", format, "auto, records or jsonl")->capture_default_str();
  CLI::App* definitionList = definitions->add_subcommand("list", "Print definitions");
  CLI::App* definitionRemove =
      definitions->add_subcommand("remove", "Remove definitions; engines remove them too");
  // Values are kept as strings in items, which ip remove also fills, because its arguments mix IDs
  // and dotted addresses.
  definitionRemove->add_option("id", items, "Record IDs")->required();

  // ips
  CLI::App* ips = app.add_subcommand("ips", "Add, import, list and remove blocked sender IPs");
  ips->require_subcommand(1);
  CLI::App* ipAdd = ips->add_subcommand("add", "Block addresses");
  ipAdd->add_option("address", items, "Dotted IPv4 addresses")->required();
  ipAdd->add_option("--date", date, "Date YYYY-MM-DD (default: today)");
  CLI::App* ipImport = ips->add_subcommand(
      "import", "Import blocked IPs from a file of records or JSON lines; all or nothing");
  ipImport->add_option("file", file, "File to read (- for standard input)")->required();
  ipImport->add_option("--format", format, "auto, records or jsonl")->capture_default_str();
  CLI::App* ipList = ips->add_subcommand("list", "Print blocked IPs");
  CLI::App* ipRemove = ips->add_subcommand("remove", "Unblock addresses; engines unblock them too");
  ipRemove->add_option("id-or-address", items, "Record IDs or dotted addresses")->required();

  // Both list commands fill the same ListOptions; only the one that ran matters.
  for (CLI::App* lister : {definitionList, ipList}) {
    lister->add_option("--after", list.after, "Start after this record ID");
    lister->add_option("--limit", list.limit, "Print at most this many");
    lister->add_option("--format", list.format, "records or jsonl")->capture_default_str();
  }

  // omissions
  CLI::App* omissions = app.add_subcommand("omissions", "Set or print the omission list");
  omissions->require_subcommand(1);
  CLI::App* omissionSet = omissions->add_subcommand(
      "set", "Replace the omission list with a file's records or JSON lines");
  omissionSet->add_option("file", file, "File to read (- for standard input)")->required();
  omissionSet->add_option("--format", format, "auto, records or jsonl")->capture_default_str();
  CLI::App* omissionList = omissions->add_subcommand("list", "Print the omission list");
  // omissions list has no --after or --limit, so it writes its format into listFormat, whose
  // default is "records", instead of list.format.
  omissionList->add_option("--format", listFormat, "records or jsonl")->capture_default_str();

  // keys
  std::string name, keyFile;
  CLI::App* keys = app.add_subcommand("keys", "Manage the service keys engines must present");
  keys->require_subcommand(1);
  CLI::App* keyAdd = keys->add_subcommand(
      "add", "Register a key under a name; the key is read from standard input");
  keyAdd->add_option("name", name, "Name of the customer or fleet")->required();
  // Without --key-file, the key is read from standard input, which keeps it out of the argument
  // list.
  keyAdd->add_option("--key-file", keyFile, "Read the key from this file instead (first line)");
  CLI::App* keyRemove = keys->add_subcommand("remove", "Withdraw the key of a name");
  keyRemove->add_option("name", name, "Name given at keys add")->required();
  CLI::App* keyList = keys->add_subcommand("list", "Print the names of the registered keys");

  CLI::App* stats = app.add_subcommand("stats", "Print counts and positions of the stored data");

  LearnOptions learn;
  CLI::App* learnCommand = app.add_subcommand("learn", "Make definitions from spam samples");
  // The positional option collects every remaining path, whether files or directories.
  learnCommand->add_option("sample", learn.samples, "Raw spam messages, or directories of them")
      ->required();
  learnCommand->add_option("--ham", learn.hamDirectory,
                           "Directory of ham messages the definitions must not match");
  learnCommand->add_flag("--dry-run", learn.dryRun, "Show the definitions without storing them");
  learnCommand->add_flag("--report", learn.report,
                         "Print the campaigns found, their definitions and what each catches");

  EvaluateOptions evaluate;
  CLI::App* evaluateCommand = app.add_subcommand(
      "evaluate", "Measure how much unseen spam learned definitions catch, on a mail set");
  evaluateCommand->add_option("directory", evaluate.directory, "Directory with spam/ and ham/")
      ->required();
  evaluateCommand->add_option("--every", evaluate.every, "Learn from every Nth spam message")
      ->capture_default_str();
  evaluateCommand->add_flag(
      "--hold-out-ham", evaluate.holdOutHam,
      "Learn with every other ham message; count false positives on the rest");
  evaluateCommand->add_flag("--misses", evaluate.misses,
                            "List the unseen variants the campaign definitions miss, and why");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help text or the parse error and returns the matching exit code: 0 for
    // --help, nonzero for errors.
    return app.exit(e);
  }

  if (serve->parsed()) {
    // The database path is copied only now, once parsing has filled it from -d or the environment.
    service.database = database;
    // Converts MiB to bytes: shifting by 20 multiplies by 1,048,576, so the default 256 gives
    // 268,435,456. The cast comes first, so the shift happens in size_t.
    service.cacheBytes = static_cast<size_t>(cacheMegabytes) << 20;
    // The HTTP server's deferred timeout takes the --query-timeout-ms value, which the option
    // writes only into service.
    http.deferredTimeoutMs = service.queryTimeoutMs;
    return ServeCommand(service, http, adminListen);
  }
  if (definitionAdd->parsed())
    return AddDefinitionCommand(database, signature, id, date, attributes, force);
  if (definitionImport->parsed()) return ImportDefinitionsCommand(database, file, format);
  if (definitionList->parsed()) return ListDefinitionsCommand(database, list);
  if (definitionRemove->parsed()) return RemoveDefinitionsCommand(database, items);
  if (ipAdd->parsed()) return AddBlockedIpsCommand(database, items, date);
  if (ipImport->parsed()) return ImportBlockedIpsCommand(database, file, format);
  if (ipList->parsed()) return ListBlockedIpsCommand(database, list);
  if (ipRemove->parsed()) return RemoveBlockedIpsCommand(database, items);
  if (omissionSet->parsed()) return SetOmissionsCommand(database, file, format);
  if (omissionList->parsed()) return ListOmissionsCommand(database, listFormat);
  if (keyAdd->parsed()) return AddKeyCommand(database, name, keyFile);
  if (keyRemove->parsed()) return RemoveKeyCommand(database, name);
  if (keyList->parsed()) return ListKeysCommand(database);
  if (stats->parsed()) return DatabaseStatsCommand(database);
  if (learnCommand->parsed()) return LearnCommand(database, learn);
  if (evaluateCommand->parsed()) return EvaluateCommand(evaluate);
  // Reached only if the parsed leaf has no branch above.
  return 2;
}

}  // namespace sigspam::server
