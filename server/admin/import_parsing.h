// Reading the files of the admin import commands. Two forms are accepted:
//
//   records     the service's own record grammar, every record ended by
//               "{[]}"; line breaks and blanks between records are allowed
//               (the output of the list commands reads back unchanged)
//   JSON lines  one JSON object per line (blank lines allowed)
//
// Every item is checked completely before anything is stored, and every
// error names the line it was found on. The store adds the checks that
// need the database (IDs already used, addresses already listed).
#ifndef SIGSPAM_SERVER_ADMIN_IMPORT_PARSING_H_
#define SIGSPAM_SERVER_ADMIN_IMPORT_PARSING_H_

#include <string>
#include <string_view>
#include <vector>

#include "server/base/status.h"
#include "server/records/records.h"

namespace sigspam::server {

enum class ImportFormat { kAuto, kRecords, kJsonLines };

// "auto", "records" or "jsonl"; false for anything else.
bool ParseImportFormat(std::string_view name, ImportFormat* format);

// kAuto picks JSON lines when the first non-blank character is "{".
ImportFormat ResolveImportFormat(ImportFormat format, std::string_view text);

template <typename Row>
struct Parsed {
  std::vector<Row> rows;
  std::vector<int> lines;  // line of each row, 1-based
};

// Each returns Ok, or an error whose message lists the first problems
// (at most 20), each as "line N: ...". On error `out` is unspecified.
//
// Definitions: records of 7 fields (ID, signature, four numbers, date),
// or {"id", "signature", "attributes": [4 numbers], "date"} with only
// "signature" required. An empty or zero ID asks the store for the next
// free one; a missing date means today.
Status ParseDefinitionImport(std::string_view text, ImportFormat format,
                             Parsed<DefinitionRow>* out);

// Blocked IPs: records of 3 fields (ID, address, date), or
// {"id", "address", "date"} with only "address" required.
Status ParseBlockedIpImport(std::string_view text, ImportFormat format, Parsed<BlockedIpRow>* out);

// Omissions: records of 7 fields (ID, text, number, text, text, omitted
// text, text), or {"id", "first_text", "number", "second_text",
// "third_text", "omitted_text", "fifth_text"} with only "omitted_text"
// required; a missing "id" is the row's position (1, 2, ...).
Status ParseOmissionImport(std::string_view text, ImportFormat format, Parsed<OmissionRow>* out);

// Checks shared with the single-item admin commands.
Status CheckDefinition(const DefinitionRow& row);
Status CheckBlockedIp(const BlockedIpRow& row);
Status CheckOmission(const OmissionRow& row);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_IMPORT_PARSING_H_
