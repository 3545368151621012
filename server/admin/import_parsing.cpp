/*
 * Parses imported definitions, blocked IPs and omissions from either the record grammar
 * (comma-separated fields, each record ending in a terminator) or JSON Lines (one object per
 * line). ParseImport resolves the format, sending auto to a guess from the first non-blank
 * character, and hands each record or line to a per-kind parser. That parser fills a row, runs the
 * kind's Check function and keeps the row with its line number. Errors pile up in an ErrorList
 * instead of stopping the parse, so one run reports many of them. The public Parse*Import
 * functions add whole-file checks (duplicate IDs, duplicate addresses, total omission size), and
 * run them only after every row has parsed.
 */
#include "server/admin/import_parsing.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "server/admin/json_bytes.h"
#include "server/admin/validation.h"
#include "server/records/reply_text.h"

namespace sigspam::server {
namespace {

using Json = nlohmann::json;

constexpr size_t kMaxReportedErrors = 20;

// Counts every error but keeps text only for the first kMaxReportedErrors. Example: 25 errors give
// 20 lines plus "(and 5 more errors)".
class ErrorList {
 public:
  void Add(int line, const std::string& message) {
    ++count_;
    if (count_ <= kMaxReportedErrors) {
      if (!text_.empty()) text_ += '\n';
      text_ += "line " + std::to_string(line) + ": " + message;
    }
  }
  bool empty() const { return count_ == 0; }
  Status ToStatus() const {
    if (count_ == 0) return Status::Ok();
    std::string text = text_;
    if (count_ > kMaxReportedErrors) {
      text += "\n(and " + std::to_string(count_ - kMaxReportedErrors) + " more errors)";
    }
    return Status::Error(text);
  }

 private:
  size_t count_ = 0;
  std::string text_;
};

// text is a view into the import text, so that text must outlive the record; line is where the
// record starts.
struct RawRecord {
  std::string_view text;
  int line;
};

// Only these four characters count as blank; other whitespace, such as a form feed, is treated as
// record content.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a record-grammar file into records. Blanks and line breaks
// between records are skipped; inside a record they are an error, because
// a record always stands on one line in the files the server writes.
void SplitRecords(std::string_view text, std::vector<RawRecord>* records, ErrorList* errors) {
  size_t pos = 0;
  int line = 1;
  while (true) {
    while (pos < text.size() && IsBlank(text[pos])) {
      if (text[pos] == '\n') ++line;
      ++pos;
    }
    // Trailing blanks end the file cleanly, with no error.
    if (pos >= text.size()) return;
    const size_t end = text.find(kRecordTerminator, pos);
    // A missing terminator stops the split, so the rest of the file yields this one error and no
    // records.
    if (end == std::string_view::npos) {
      errors->Add(line, "record without the terminator \"{[]}\"");
      return;
    }
    std::string_view record = text.substr(pos, end - pos);
    if (record.find('\n') != std::string_view::npos) {
      errors->Add(line, "record runs over a line break (each record ends with \"{[]}\")");
      // Advances the counter over the bad record's line breaks, so later errors keep the right
      // line numbers.
      for (char c : record) line += c == '\n';
    } else {
      records->push_back({record, line});
    }
    // Steps past the terminator; the minus one drops the trailing NUL that sizeof counts for a
    // string array.
    pos = end + sizeof(kRecordTerminator) - 1;
  }
}

// There is no escaping, so a field cannot hold a comma. n commas give n+1 fields; for example,
// "1,a,,b" gives "1", "a", "" and "b", and an empty record gives one empty field.
std::vector<std::string_view> SplitFields(std::string_view record) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = record.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(record.substr(start));
      return fields;
    }
    fields.push_back(record.substr(start, comma - start));
    start = comma + 1;
  }
}

// Calls handle(lineText, lineNumber) for every non-blank line.
template <typename Handler>
void ForEachJsonLine(std::string_view text, Handler handle) {
  int line = 0;
  size_t pos = 0;
  // The <= also handles a last line without a newline. When the text ends in '\n', the final pass
  // sees an empty line at the end and skips it as blank.
  while (pos <= text.size()) {
    ++line;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view content = text.substr(pos, end - pos);
    bool blank = true;
    for (char c : content) blank = blank && IsBlank(c);
    if (!blank) handle(content, line);
    pos = end + 1;
  }
}

// Parses one JSON line into an object and checks its member names.
bool ParseJsonObject(std::string_view content, int line, const std::set<std::string>& allowed,
                     Json* object, ErrorList* errors) {
  *object = Json::parse(content, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, bad JSON yields a discarded value; valid JSON that is not an object, such
  // as an array, is refused too.
  if (object->is_discarded() || !object->is_object()) {
    errors->Add(line, "not a JSON object");
    return false;
  }
  for (const auto& item : object->items()) {
    // The first unknown member refuses the whole line.
    if (!allowed.count(item.key())) {
      errors->Add(line, "unknown member \"" + item.key() + "\"");
      return false;
    }
  }
  return true;
}

// Reads an optional string member as bytes into *out.
bool JsonBytes(const Json& object, const char* name, int line, std::string* out,
               ErrorList* errors) {
  auto it = object.find(name);
  // An absent member leaves *out unchanged, so the caller's default, such as today's date, stays
  // in place.
  if (it == object.end()) return true;
  if (!it->is_string()) {
    errors->Add(line, std::string("\"") + name + "\" must be a string");
    return false;
  }
  Status converted = BytesFromJsonText(it->get_ref<const std::string&>(), out);
  if (!converted.ok()) {
    errors->Add(line, std::string("\"") + name + "\": " + converted.message());
    return false;
  }
  return true;
}

// Reads an optional integer member in [minimum, INT32_MAX].
bool JsonInt(const Json& object, const char* name, int64_t minimum, int line, int32_t* out,
             ErrorList* errors) {
  auto it = object.find(name);
  if (it == object.end()) return true;
  // Example with minimum 0: -1 and 2147483648 are both refused, and so is 5.0, which is not an
  // integer.
  if (!it->is_number_integer() || it->get<int64_t>() < minimum || it->get<int64_t>() > INT32_MAX) {
    errors->Add(line, std::string("\"") + name + "\" must be a whole number from " +
                          std::to_string(minimum) + " to 2147483647");
    return false;
  }
  *out = static_cast<int32_t>(it->get<int64_t>());
  return true;
}

// Checks presence only; the member's type is checked later by JsonBytes or JsonInt.
bool Required(const Json& object, const char* name, int line, ErrorList* errors) {
  if (object.contains(name)) return true;
  errors->Add(line, std::string("\"") + name + "\" is missing");
  return false;
}

// rows and lines grow together, so lines[i] is always the line of rows[i]; a failed check records
// its error and drops the row.
template <typename Row>
void Keep(Row row, int line, Status check, Parsed<Row>* out, ErrorList* errors) {
  if (!check.ok()) {
    errors->Add(line, check.message());
    return;
  }
  out->rows.push_back(std::move(row));
  out->lines.push_back(line);
}

// Rejects a record ID used twice in one import.
template <typename Row>
void CheckUniqueIds(const Parsed<Row>& parsed, ErrorList* errors) {
  std::map<int32_t, int> seen;
  for (size_t i = 0; i < parsed.rows.size(); ++i) {
    const int32_t id = parsed.rows[i].id;
    if (id == 0) continue;
    auto [it, inserted] = seen.emplace(id, parsed.lines[i]);
    if (!inserted) {
      errors->Add(parsed.lines[i], "duplicate record ID " + std::to_string(id) + " (also on line " +
                                       std::to_string(it->second) + ")");
    }
  }
}

// The fields are, in order: ID, signature, four attributes and date.
void ParseDefinitionRecord(const RawRecord& raw, Parsed<DefinitionRow>* out, ErrorList* errors) {
  const auto fields = SplitFields(raw.text);
  if (fields.size() != 7) {
    errors->Add(raw.line, "definition record has " + std::to_string(fields.size()) +
                              " fields, expected 7 (ID,signature,n,n,n,n,date)");
    return;
  }
  DefinitionRow row;
  Status s = ParseRecordId(fields[0], true, &row.id);
  // Stops at the first bad number, so each record gets one error at most.
  for (int i = 0; s.ok() && i < 4; ++i) {
    s = ParseNumberField(fields[2 + i], "attribute", &row.attributes[i]);
  }
  if (!s.ok()) {
    errors->Add(raw.line, s.message());
    return;
  }
  row.signature = std::string(fields[1]);
  row.dateText = std::string(fields[6]);
  Status check = CheckDefinition(row);
  Keep(std::move(row), raw.line, check, out, errors);
}

void ParseDefinitionJson(std::string_view content, int line, Parsed<DefinitionRow>* out,
                         ErrorList* errors) {
  Json object;
  if (!ParseJsonObject(content, line, {"id", "signature", "attributes", "date"}, &object, errors))
    return;
  DefinitionRow row;
  // An absent "date" keeps today's date.
  row.dateText = TodayDateText();
  // The short-circuit gives one error per line. Required must come first because JsonBytes accepts
  // an absent signature.
  if (!Required(object, "signature", line, errors) ||
      !JsonInt(object, "id", 0, line, &row.id, errors) ||
      !JsonBytes(object, "signature", line, &row.signature, errors) ||
      !JsonBytes(object, "date", line, &row.dateText, errors)) {
    return;
  }
  if (auto it = object.find("attributes"); it != object.end()) {
    // Attributes written before a bad element do not matter, because the row is dropped on return.
    bool good = it->is_array() && it->size() == 4;
    for (size_t i = 0; good && i < 4; ++i) {
      const Json& value = (*it)[i];
      good = value.is_number_integer() && value.get<int64_t>() >= 0 &&
             value.get<int64_t>() <= INT32_MAX;
      if (good) row.attributes[i] = static_cast<int32_t>(value.get<int64_t>());
    }
    if (!good) {
      errors->Add(line,
                  "\"attributes\" must be an array of four whole numbers from 0 to 2147483647");
      return;
    }
  }
  Status check = CheckDefinition(row);
  Keep(std::move(row), line, check, out, errors);
}

void ParseBlockedIpRecord(const RawRecord& raw, Parsed<BlockedIpRow>* out, ErrorList* errors) {
  const auto fields = SplitFields(raw.text);
  if (fields.size() != 3) {
    errors->Add(raw.line, "blocked-IP record has " + std::to_string(fields.size()) +
                              " fields, expected 3 (ID,address,date)");
    return;
  }
  BlockedIpRow row;
  Status s = ParseRecordId(fields[0], true, &row.id);
  if (!s.ok()) {
    errors->Add(raw.line, s.message());
    return;
  }
  row.address = std::string(fields[1]);
  row.dateText = std::string(fields[2]);
  Status check = CheckBlockedIp(row);
  Keep(std::move(row), raw.line, check, out, errors);
}

void ParseBlockedIpJson(std::string_view content, int line, Parsed<BlockedIpRow>* out,
                        ErrorList* errors) {
  Json object;
  if (!ParseJsonObject(content, line, {"id", "address", "date"}, &object, errors)) return;
  BlockedIpRow row;
  row.dateText = TodayDateText();
  if (!Required(object, "address", line, errors) ||
      !JsonInt(object, "id", 0, line, &row.id, errors) ||
      !JsonBytes(object, "address", line, &row.address, errors) ||
      !JsonBytes(object, "date", line, &row.dateText, errors)) {
    return;
  }
  Status check = CheckBlockedIp(row);
  Keep(std::move(row), line, check, out, errors);
}

void ParseOmissionRecord(const RawRecord& raw, Parsed<OmissionRow>* out, ErrorList* errors) {
  const auto fields = SplitFields(raw.text);
  if (fields.size() != 7) {
    errors->Add(raw.line, "omission record has " + std::to_string(fields.size()) +
                              " fields, expected 7 (ID,text,n,text,text,omitted text,text)");
    return;
  }
  OmissionRow row;
  Status s = ParseNumberField(fields[0], "omission ID", &row.id);
  if (s.ok()) s = ParseNumberField(fields[2], "number field", &row.number);
  if (!s.ok()) {
    errors->Add(raw.line, s.message());
    return;
  }
  row.firstText = std::string(fields[1]);
  row.secondText = std::string(fields[3]);
  row.thirdText = std::string(fields[4]);
  row.omittedText = std::string(fields[5]);
  row.fifthText = std::string(fields[6]);
  Status check = CheckOmission(row);
  Keep(std::move(row), raw.line, check, out, errors);
}

void ParseOmissionJson(std::string_view content, int line, Parsed<OmissionRow>* out,
                       ErrorList* errors) {
  Json object;
  if (!ParseJsonObject(
          content, line,
          {"id", "first_text", "number", "second_text", "third_text", "omitted_text", "fifth_text"},
          &object, errors)) {
    return;
  }
  OmissionRow row;
  // A line without "id" gets one more than the number of rows kept so far, so lines that failed do
  // not advance it. Example: two good lines without IDs get 1 and 2.
  row.id = static_cast<int32_t>(out->rows.size() + 1);
  if (!Required(object, "omitted_text", line, errors) ||
      !JsonInt(object, "id", 0, line, &row.id, errors) ||
      !JsonInt(object, "number", 0, line, &row.number, errors) ||
      !JsonBytes(object, "first_text", line, &row.firstText, errors) ||
      !JsonBytes(object, "second_text", line, &row.secondText, errors) ||
      !JsonBytes(object, "third_text", line, &row.thirdText, errors) ||
      !JsonBytes(object, "omitted_text", line, &row.omittedText, errors) ||
      !JsonBytes(object, "fifth_text", line, &row.fifthText, errors)) {
    return;
  }
  Status check = CheckOmission(row);
  Keep(std::move(row), line, check, out, errors);
}

template <typename Row, typename RecordParser, typename JsonParser>
Status ParseImport(std::string_view text, ImportFormat format, Parsed<Row>* out,
                   RecordParser parseRecord, JsonParser parseJson) {
  // out is cleared first, so rows from an earlier call never mix with this import.
  out->rows.clear();
  out->lines.clear();
  ErrorList errors;
  // In JSON Lines each line is parsed on its own, and a bad line does not stop the ones after it.
  if (ResolveImportFormat(format, text) == ImportFormat::kJsonLines) {
    ForEachJsonLine(
        text, [&](std::string_view content, int line) { parseJson(content, line, out, &errors); });
  } else {
    std::vector<RawRecord> records;
    SplitRecords(text, &records, &errors);
    for (const RawRecord& raw : records) parseRecord(raw, out, &errors);
  }
  return errors.ToStatus();
}

}  // namespace

// Returns false for an unknown name and leaves *format unchanged.
bool ParseImportFormat(std::string_view name, ImportFormat* format) {
  if (name == "auto") {
    *format = ImportFormat::kAuto;
  } else if (name == "records") {
    *format = ImportFormat::kRecords;
  } else if (name == "jsonl") {
    *format = ImportFormat::kJsonLines;
  } else {
    return false;
  }
  return true;
}

// Example: "  {\"id\":1}" resolves to JSON Lines and "1,abc,..." to records; empty or all-blank
// text resolves to records, which yields no records and no error.
ImportFormat ResolveImportFormat(ImportFormat format, std::string_view text) {
  if (format != ImportFormat::kAuto) return format;
  for (char c : text) {
    if (IsBlank(c)) continue;
    return c == '{' ? ImportFormat::kJsonLines : ImportFormat::kRecords;
  }
  return ImportFormat::kRecords;
}

Status CheckDefinition(const DefinitionRow& row) {
  // The record grammar has digits only in these fields.
  if (row.id < 0) return Status::Error("record ID must be a number from 1 to 2147483647");
  for (int32_t attribute : row.attributes) {
    if (attribute < 0) return Status::Error("attributes must be numbers from 0 to 2147483647");
  }
  Status s = CheckSignature(row.signature);
  if (s.ok()) s = CheckDateText(row.dateText);
  // The length is checked last, after the fields themselves are known to be valid.
  if (s.ok() && DefinitionRecordLength(row) > kMaxRecordBytes) {
    s = Status::Error("definition record is longer than " + std::to_string(kMaxRecordBytes) +
                      " bytes");
  }
  return s;
}

Status CheckBlockedIp(const BlockedIpRow& row) {
  if (row.id < 0) return Status::Error("record ID must be a number from 1 to 2147483647");
  Status s = CheckAddress(row.address);
  if (s.ok()) s = CheckDateText(row.dateText);
  return s;
}

// Stops at the first bad text, so one error is reported per row.
Status CheckOmission(const OmissionRow& row) {
  if (row.id < 0 || row.number < 0)
    return Status::Error("omission numbers must be from 0 to 2147483647");
  Status s = CheckOmissionText(row.firstText, "first text");
  if (s.ok()) s = CheckOmissionText(row.secondText, "second text");
  if (s.ok()) s = CheckOmissionText(row.thirdText, "third text");
  if (s.ok()) s = CheckOmissionText(row.omittedText, "omitted text");
  if (s.ok()) s = CheckOmissionText(row.fifthText, "fifth text");
  return s;
}

Status ParseDefinitionImport(std::string_view text, ImportFormat format,
                             Parsed<DefinitionRow>* out) {
  Status s = ParseImport(text, format, out, ParseDefinitionRecord, ParseDefinitionJson);
  // The duplicate checks run only when every row parsed, and a fresh ErrorList gives them their
  // own cap of reported errors.
  if (!s.ok()) return s;
  ErrorList errors;
  CheckUniqueIds(*out, &errors);
  return errors.ToStatus();
}

Status ParseBlockedIpImport(std::string_view text, ImportFormat format, Parsed<BlockedIpRow>* out) {
  Status s = ParseImport(text, format, out, ParseBlockedIpRecord, ParseBlockedIpJson);
  if (!s.ok()) return s;
  ErrorList errors;
  CheckUniqueIds(*out, &errors);
  std::map<std::string, int> addresses;
  for (size_t i = 0; i < out->rows.size(); ++i) {
    // Addresses are compared as exact strings.
    auto [it, inserted] = addresses.emplace(out->rows[i].address, out->lines[i]);
    if (!inserted) {
      errors.Add(out->lines[i], "address " + it->first + " is listed twice (also on line " +
                                    std::to_string(it->second) + ")");
    }
  }
  return errors.ToStatus();
}

Status ParseOmissionImport(std::string_view text, ImportFormat format, Parsed<OmissionRow>* out) {
  Status s = ParseImport(text, format, out, ParseOmissionRecord, ParseOmissionJson);
  if (!s.ok()) return s;
  size_t total = 0;
  for (const OmissionRow& row : out->rows) total += OmissionRecordLength(row);
  // The sum of every row's record length must fit the single reply in which engines fetch the
  // list.
  if (total > kMaxPlainReplyBytes) {
    return Status::Error("the omission list would take " + std::to_string(total) +
                         " bytes; engines fetch it in one reply of at most " +
                         std::to_string(kMaxPlainReplyBytes) + " bytes");
  }
  return Status::Ok();
}

}  // namespace sigspam::server
