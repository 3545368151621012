/*
 * Implements the admin subcommands. Each one checks its arguments or import file, opens the store,
 * makes its store calls and prints the result on standard output, or an error on standard error
 * through PrintCommandError, and returns 0 or 1. Shared helpers carry the common paths. OpenStore
 * and ReportStoreError turn store failures into messages. ReadImport and ImportRecords read, parse
 * and store a whole file in one call. ListRows pages a table by record ID. Most commands run their
 * checks that need no database before opening the store, so a bad argument stops them before the
 * store is touched. Output is either record text from the Append*Record functions or one JSON
 * object per line.
 */
#include "server/admin/admin_commands.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "server/admin/import_parsing.h"
#include "server/admin/json_bytes.h"
#include "server/admin/validation.h"
#include "server/db/store.h"
#include "server/records/reply_text.h"

namespace sigspam::server {
namespace {

using Json = nlohmann::json;

// Rows fetched per store call when listing. A larger limit, or -1 for all, is served in several
// batches of this size.
constexpr int kListBatch = 1000;

// Opens the database into *store. On failure it prints the store's message under the command name
// and returns false, so callers only need to return 1.
bool OpenStore(const std::string& command, const std::string& database,
               std::unique_ptr<Store>* store) {
  Status s = Store::Open(database, store);
  if (!s.ok()) PrintCommandError(command, s.message());
  return s.ok();
}

// An import refused by the store: name the line of the offending row.
template <typename Row>
int ReportStoreError(const std::string& command, const Status& s, const Parsed<Row>& parsed) {
  std::string message = s.message();
  if (s.item() >= 0 && static_cast<size_t>(s.item()) < parsed.lines.size()) {
    message = "line " + std::to_string(parsed.lines[s.item()]) + ": " + message;
  }
  PrintCommandError(command, "rejected, nothing was stored:\n" + message);
  return 1;
}

// Maps the --format name to an ImportFormat. An unknown name prints the accepted names and returns
// false.
bool ParseFormat(const std::string& command, const std::string& name, ImportFormat* format) {
  if (ParseImportFormat(name, format)) return true;
  PrintCommandError(command, "unknown format \"" + name + "\" (use auto, records or jsonl)");
  return false;
}

// Listing accepts only the two output formats; "auto" is valid only for imports.
bool CheckListFormat(const std::string& command, const std::string& format) {
  if (format == "records" || format == "jsonl") return true;
  PrintCommandError(command, "unknown format \"" + format + "\" (use records or jsonl)");
  return false;
}

// Formats an ID span for reports: RangeText(5, 5) gives "5", and RangeText(5, 9) gives "5 to 9".
std::string RangeText(int32_t first, int32_t last) {
  return first == last ? std::to_string(first)
                       : std::to_string(first) + " to " + std::to_string(last);
}

// In jsonl, byte fields go through JsonTextFromBytes before being dumped as one object per line.
// In records, the line is whatever AppendDefinitionRecord builds.
void PrintDefinition(const DefinitionRow& row, bool json) {
  if (json) {
    Json object = {{"id", row.id},
                   {"signature", JsonTextFromBytes(row.signature)},
                   {"attributes", row.attributes},
                   {"date", JsonTextFromBytes(row.dateText)}};
    std::cout << object.dump() << '\n';
  } else {
    std::string record;
    AppendDefinitionRecord(row, &record);
    std::cout << record << '\n';
  }
}

void PrintBlockedIp(const BlockedIpRow& row, bool json) {
  if (json) {
    std::cout << Json({{"id", row.id},
                       {"address", row.address},
                       {"date", JsonTextFromBytes(row.dateText)}})
                     .dump()
              << '\n';
  } else {
    std::string record;
    AppendBlockedIpRecord(row, &record);
    std::cout << record << '\n';
  }
}

// Pages through a table with `load` and prints every row.
template <typename Row, typename Load, typename Print>
int ListRows(const std::string& command, const ListOptions& options, Load load, Print print) {
  // The format is checked before any load, so a bad format prints nothing but the error.
  if (!CheckListFormat(command, options.format)) return 1;
  const bool json = options.format == "jsonl";
  int32_t after = options.after;
  int64_t left = options.limit;
  std::vector<Row> rows;
  // A limit of -1 keeps left negative, and it is never decreased, so only a short batch ends the
  // loop. A limit of 2500 asks for 1000, 1000, then 500, after which left is 0.
  while (left != 0) {
    const int batch = left < 0 || left > kListBatch ? kListBatch : static_cast<int>(left);
    Status s = load(after, batch, &rows);
    if (!s.ok()) {
      PrintCommandError(command, s.message());
      return 1;
    }
    for (const Row& row : rows) print(row, json);
    // A batch shorter than requested means the table is exhausted. A table whose size is an exact
    // multiple of the batch costs one further empty load, which also ends here.
    if (rows.size() < static_cast<size_t>(batch)) break;
    // The next page starts after the last ID printed. This relies on load returning rows in
    // ascending ID order after `after`.
    after = rows.back().id;
    if (left > 0) left -= static_cast<int64_t>(rows.size());
  }
  std::cout.flush();
  return 0;
}

// Reads and parses an import file. On failure prints the reason, prefixed
// with `rejectedText`, and returns false.
template <typename Row, typename Parse>
bool ReadImport(const std::string& command, const std::string& file, const std::string& format,
                const char* rejectedText, Parse parse, Parsed<Row>* parsed) {
  // The format is checked before the file is read, so a bad format name never consumes standard
  // input.
  ImportFormat importFormat;
  if (!ParseFormat(command, format, &importFormat)) return false;
  std::string text, error;
  if (!ReadFileOrStandardInput(file, &text, &error)) {
    PrintCommandError(command, error);
    return false;
  }
  // Parsing covers the whole text first; any refused row fails the import before the store is
  // opened.
  Status s = parse(text, importFormat, parsed);
  if (!s.ok()) {
    PrintCommandError(command, rejectedText + s.message());
    return false;
  }
  return true;
}

// Imports every record of a file in one transaction (`add`) and reports the
// IDs they received; nothing is stored when any record is refused.
template <typename Row, typename Parse, typename Add>
int ImportRecords(const std::string& command, const std::string& database, const std::string& file,
                  const std::string& format, const char* noun, Parse parse, Add add) {
  Parsed<Row> parsed;
  if (!ReadImport(command, file, format, "rejected, nothing was stored:\n", parse, &parsed))
    return 1;
  // An empty file is reported and returns 0 without opening the store.
  if (parsed.rows.empty()) {
    std::cout << "no " << noun << " in " << file << std::endl;
    return 0;
  }
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  // add receives the rows by pointer and fills in their IDs, which the report below reads.
  Status s = add(*store, &parsed.rows);
  if (!s.ok()) return ReportStoreError(command, s, parsed);
  // IDs are taken as the minimum and maximum rather than the first and last row, since the rows
  // need not be in ID order.
  const auto [low, high] =
      std::minmax_element(parsed.rows.begin(), parsed.rows.end(),
                          [](const Row& a, const Row& b) { return a.id < b.id; });
  std::cout << "imported " << parsed.rows.size() << " " << noun << " (IDs "
            << RangeText(low->id, high->id) << ")" << std::endl;
  return 0;
}

// Stops at the first text that is not a valid record ID and prints its message. IDs already
// appended stay in *ids, but every caller returns 1 at that point.
bool ParseIds(const std::string& command, const std::vector<std::string>& texts,
              std::vector<int32_t>* ids) {
  for (const std::string& text : texts) {
    int32_t id = 0;
    Status s = ParseRecordId(text, false, &id);
    if (!s.ok()) {
      PrintCommandError(command, s.message());
      return false;
    }
    ids->push_back(id);
  }
  return true;
}

}  // namespace

void PrintCommandError(const std::string& command, const std::string& message) {
  std::cerr << "sigspam-server: " << command << ": " << message << std::endl;
}

bool ReadFileOrStandardInput(const std::string& path, std::string* text, std::string* error) {
  // "-" reads standard input to its end.
  if (path == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  // Binary mode keeps the bytes unchanged, including any carriage returns.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching end of file is normal here; only bad() signals a read error after a successful open.
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

int AddDefinitionCommand(const std::string& database, const std::string& signature, int32_t id,
                         const std::string& date, const std::vector<int32_t>& attributes,
                         bool force) {
  const std::string command = "definitions add";
  DefinitionRow row;
  row.id = id;
  row.signature = signature;
  // An empty date defaults to TodayDateText().
  row.dateText = date.empty() ? TodayDateText() : date;
  // Attributes are optional. When given there must be exactly four; otherwise row.attributes keeps
  // its default.
  if (!attributes.empty()) {
    if (attributes.size() != 4) {
      PrintCommandError(command, "--attributes takes four numbers");
      return 1;
    }
    for (size_t i = 0; i < 4; ++i) row.attributes[i] = attributes[i];
  }
  // The row is checked before the store is opened, so an invalid definition never touches the
  // database.
  Status s = CheckDefinition(row);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  // An ID of 0 or --force skips the jump check.
  if (row.id != 0 && !force) {
    IdRanges ranges;
    s = store->Ranges(&ranges);
    if (!s.ok()) {
      PrintCommandError(command, s.message());
      return 1;
    }
    // int64_t{row.id} widens before subtracting, so the difference cannot overflow. Example: with
    // a highest ID of 5000, ID 2000000 gives a jump of 1995000. That exceeds kMaxDefinitionIdJump
    // and is refused.
    const int64_t jump = int64_t{row.id} - ranges.definitionMax;
    if (jump > kMaxDefinitionIdJump) {
      PrintCommandError(
          command, "ID " + std::to_string(row.id) + " is " + std::to_string(jump) +
                       " above the highest ID issued so far (" +
                       std::to_string(ranges.definitionMax) +
                       "); every later definition is numbered above it and IDs end at " +
                       std::to_string(INT32_MAX) + ", so the IDs in between are lost for good. " +
                       "Give --force if that is meant.");
      return 1;
    }
  }
  std::vector<DefinitionRow> rows = {row};
  // AddDefinitions fills rows[0].id, which is printed below whether it was given or assigned.
  s = store->AddDefinitions(&rows);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }
  std::cout << "added definition " << rows[0].id << std::endl;
  return 0;
}

int ImportDefinitionsCommand(const std::string& database, const std::string& file,
                             const std::string& format) {
  return ImportRecords<DefinitionRow>(
      "definitions import", database, file, format, "definitions", ParseDefinitionImport,
      [](Store& store, std::vector<DefinitionRow>* rows) { return store.AddDefinitions(rows); });
}

int ListDefinitionsCommand(const std::string& database, const ListOptions& options) {
  const std::string command = "definitions list";
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  return ListRows<DefinitionRow>(
      command, options,
      [&](int32_t after, int limit, std::vector<DefinitionRow>* rows) {
        return store->DefinitionsAfter(after, limit, rows);
      },
      PrintDefinition);
}

int RemoveDefinitionsCommand(const std::string& database, const std::vector<std::string>& texts) {
  const std::string command = "definitions remove";
  std::vector<int32_t> ids;
  // All IDs are parsed before the store is opened; one bad ID refuses the whole command.
  if (!ParseIds(command, texts, &ids)) return 1;
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  RemovalSummary summary;
  Status s = store->RemoveDefinitions(ids, &summary);
  if (!s.ok()) {
    PrintCommandError(command, "nothing was removed: " + s.message());
    return 1;
  }
  // The summary gives the span of removal records written for this call. That span is what the
  // position counters in stats count.
  std::cout << "removed " << ids.size() << " definitions (removal record "
            << RangeText(summary.firstRemovalId, summary.lastRemovalId) << ")" << std::endl;
  return 0;
}

int AddBlockedIpsCommand(const std::string& database, const std::vector<std::string>& addresses,
                         const std::string& date) {
  const std::string command = "ips add";
  std::vector<BlockedIpRow> rows;
  // Each address is checked and compared with the earlier arguments before the store is opened.
  // This refuses duplicates within one command.
  for (const std::string& address : addresses) {
    BlockedIpRow row;
    row.address = address;
    row.dateText = date.empty() ? TodayDateText() : date;
    Status s = CheckBlockedIp(row);
    if (!s.ok()) {
      PrintCommandError(command, s.message());
      return 1;
    }
    for (const BlockedIpRow& earlier : rows) {
      if (earlier.address == address) {
        PrintCommandError(command, "address " + address + " is given twice");
        return 1;
      }
    }
    rows.push_back(std::move(row));
  }
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  // All rows go to the store in one call. On failure the message says nothing was stored, and each
  // row's assigned ID is printed only after success.
  Status s = store->AddBlockedIps(&rows);
  if (!s.ok()) {
    PrintCommandError(command, "nothing was stored: " + s.message());
    return 1;
  }
  for (const BlockedIpRow& row : rows)
    std::cout << "blocked " << row.address << " as " << row.id << '\n';
  std::cout.flush();
  return 0;
}

int ImportBlockedIpsCommand(const std::string& database, const std::string& file,
                            const std::string& format) {
  return ImportRecords<BlockedIpRow>(
      "ips import", database, file, format, "blocked IPs", ParseBlockedIpImport,
      [](Store& store, std::vector<BlockedIpRow>* rows) { return store.AddBlockedIps(rows); });
}

int ListBlockedIpsCommand(const std::string& database, const ListOptions& options) {
  const std::string command = "ips list";
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  return ListRows<BlockedIpRow>(
      command, options,
      [&](int32_t after, int limit, std::vector<BlockedIpRow>* rows) {
        return store->BlockedIpsAfter(after, limit, rows);
      },
      PrintBlockedIp);
}

int RemoveBlockedIpsCommand(const std::string& database, const std::vector<std::string>& items) {
  const std::string command = "ips remove";
  std::unique_ptr<Store> store;
  // The store is opened first here, because dotted items must be looked up before anything is
  // removed.
  if (!OpenStore(command, database, &store)) return 1;
  std::vector<int32_t> ids;
  for (const std::string& item : items) {
    // An item without a dot is parsed as a record ID; an item with a dot is looked up as a listed
    // address.
    if (item.find('.') == std::string::npos) {
      if (!ParseIds(command, {item}, &ids)) return 1;
      continue;
    }
    int32_t id = 0;
    Status s = store->FindBlockedIpByAddress(item, &id);
    // The lookup succeeds with ID 0 when the address is not listed, so that case becomes an error
    // here. Any unknown address refuses the whole command.
    if (s.ok() && id == 0) s = Status::Error("address " + item + " is not listed");
    if (!s.ok()) {
      PrintCommandError(command, "nothing was removed: " + s.message());
      return 1;
    }
    ids.push_back(id);
  }
  RemovalSummary summary;
  // Removal runs only once every item has resolved to an ID.
  Status s = store->RemoveBlockedIps(ids, &summary);
  if (!s.ok()) {
    PrintCommandError(command, "nothing was removed: " + s.message());
    return 1;
  }
  std::cout << "removed " << ids.size() << " blocked IPs (removal record "
            << RangeText(summary.firstRemovalId, summary.lastRemovalId) << ")" << std::endl;
  return 0;
}

int SetOmissionsCommand(const std::string& database, const std::string& file,
                        const std::string& format) {
  const std::string command = "omissions set";
  Parsed<OmissionRow> parsed;
  if (!ReadImport(command, file, format, "rejected, the list is unchanged:\n", ParseOmissionImport,
                  &parsed)) {
    return 1;
  }
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  // ReplaceOmissions swaps in the whole list, including an empty one. A refused row is reported by
  // its file line through ReportStoreError.
  Status s = store->ReplaceOmissions(parsed.rows);
  if (!s.ok()) return ReportStoreError(command, s, parsed);
  std::cout << "the omission list now holds " << parsed.rows.size() << " omissions" << std::endl;
  if (parsed.rows.empty()) {
    // An empty reply tells engines "nothing new", so they keep the list
    // they have until they restart.
    std::cout << "note: running engines keep their previous omission list while the list is empty; "
                 "to withdraw "
                 "it from them at once, set a list of one omission whose text never occurs in mail"
              << std::endl;
  }
  return 0;
}

int ListOmissionsCommand(const std::string& database, const std::string& format) {
  const std::string command = "omissions list";
  if (!CheckListFormat(command, format)) return 1;
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  std::vector<OmissionRow> rows;
  Status s = store->Omissions(&rows);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }
  for (const OmissionRow& row : rows) {
    // In jsonl, every text field goes through JsonTextFromBytes, while id and number are written
    // as they are.
    if (format == "jsonl") {
      std::cout << Json({{"id", row.id},
                         {"first_text", JsonTextFromBytes(row.firstText)},
                         {"number", row.number},
                         {"second_text", JsonTextFromBytes(row.secondText)},
                         {"third_text", JsonTextFromBytes(row.thirdText)},
                         {"omitted_text", JsonTextFromBytes(row.omittedText)},
                         {"fifth_text", JsonTextFromBytes(row.fifthText)}})
                       .dump()
                << '\n';
    } else {
      std::string record;
      AppendOmissionRecord(row, &record);
      std::cout << record << '\n';
    }
  }
  std::cout.flush();
  return 0;
}

int AddKeyCommand(const std::string& database, const std::string& name,
                  const std::string& keyFile) {
  const std::string command = "keys add";
  Status s = CheckKeyName(name);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }
  std::string text, error;
  // An empty keyFile reads standard input, the same as "-".
  if (!ReadFileOrStandardInput(keyFile.empty() ? "-" : keyFile, &text, &error)) {
    PrintCommandError(command, error);
    return 1;
  }
  // The key is the first line, without its line break.
  std::string key = text.substr(0, text.find('\n'));
  // Drops the carriage return that a file with CRLF line endings leaves at the end of the first
  // line.
  if (!key.empty() && key.back() == '\r') key.pop_back();
  // The key is checked before the store is opened, so a malformed key is never stored.
  s = CheckServiceKey(key);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  // The store decides how a name that is already present is handled; its message is printed as
  // given.
  s = store->AddKey(name, key);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }
  std::cout << "added key " << name << std::endl;
  return 0;
}

int RemoveKeyCommand(const std::string& database, const std::string& name) {
  const std::string command = "keys remove";
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  Status s = store->RemoveKey(name);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }
  std::cout << "removed key " << name << std::endl;
  return 0;
}

int ListKeysCommand(const std::string& database) {
  const std::string command = "keys list";
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  std::vector<KeyInfo> keys;
  Status s = store->ListKeys(&keys);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }
  // Prints one tab-separated line per key with the date it was added; the key text itself is never
  // printed.
  for (const KeyInfo& key : keys) std::cout << key.name << "\tadded " << key.addedOn << '\n';
  std::cout.flush();
  return 0;
}

int DatabaseStatsCommand(const std::string& database) {
  const std::string command = "stats";
  std::unique_ptr<Store> store;
  if (!OpenStore(command, database, &store)) return 1;
  StoreStats stats;
  Status s = store->Stats(&stats);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }
  // The removal-record counts come from stats, while the positions and highest IDs come from
  // stats.ranges, the same ranges AddDefinitionCommand compares against.
  std::cout << "definitions:                 " << stats.definitions << '\n'
            << "highest definition ID:       " << stats.ranges.definitionMax << '\n'
            << "definition removal records:  " << stats.definitionRemovals << " (position "
            << stats.ranges.definitionRemovalPosition << ")\n"
            << "blocked IPs:                 " << stats.blockedIps << '\n'
            << "highest blocked-IP ID:       " << stats.ranges.ipMax << '\n'
            << "blocked-IP removal records:  " << stats.ipRemovals << " (position "
            << stats.ranges.ipRemovalPosition << ")\n"
            << "omissions:                   " << stats.omissions << '\n'
            << "service keys:                " << stats.keys << '\n'
            << "data generation:             " << stats.generation << '\n'
            << "schema version:              " << stats.schemaVersion << std::endl;
  return 0;
}

}  // namespace sigspam::server
