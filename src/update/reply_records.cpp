/*
 * Parses the service's text replies. It splits bodies into records and records into fields, then
 * converts fields into definition, IP, omission, removal and ID-range values. The tokenizer keeps
 * only pieces that end in a delimiter, so field splitting and removal ID lists add the tail
 * themselves. Numbers go through DecimalValue, which never fails and clamps; dates go through
 * ConvertTime, which returns -1 on refusal and caches the last day per thread.
 */
#include "update/reply_records.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "storage/storage_error.h"

namespace sigspam {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The same six characters as isspace in the C locale, without depending on the current locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A numeric field: digits only and short enough for the conversion's work
// buffer.
bool ReadNumericField(std::string_view field, int32_t* value) {
  // The length check comes first. An empty field passes the digit check and reads as 0, and no
  // sign or space is accepted.
  if (field.size() > kMaxRecordFieldLength || !IsDigitsOnly(field)) return false;
  *value = DecimalValue(field);
  return true;
}

// The date field: kept whole as the date text; its part before the first
// space goes through ConvertTime. False when a part is too long for its
// buffer or ConvertTime refuses the date.
template <typename Text>
bool ReadDateField(std::string_view field, double* time, Text* dateText) {
  // The whole field, time part included, becomes dateText; only the part before the first space is
  // converted, so a time of day does not change the seconds value.
  if (field.size() > kMaxRecordFieldLength) return false;
  const size_t space = field.find(' ');
  const std::string_view datePart =
      field.substr(0, space == std::string_view::npos ? field.size() : space);
  if (datePart.size() > kMaxDatePartLength) return false;
  const int32_t seconds = ConvertTime(datePart);
  if (seconds == -1) return false;
  *time = static_cast<double>(seconds);
  *dateText = field;
  return true;
}

}  // namespace

// Returns only pieces that end in a delimiter: "a;b;c" split on ";" gives "a" and "b", and the
// trailing "c" is dropped. An empty delimiter gives no tokens; adjacent delimiters give an empty
// token.
int TokenizeViews(std::string_view text, std::string_view delimiter,
                  std::vector<std::string_view>* tokens) {
  tokens->clear();
  if (delimiter.empty()) return 0;
  size_t start = 0;
  for (size_t found = text.find(delimiter); found != std::string_view::npos;
       found = text.find(delimiter, start)) {
    std::string_view piece = text.substr(start, found - start);
    // Tokens are C strings: an embedded NUL ends one.
    const size_t nul = piece.find('\0');
    if (nul != std::string_view::npos) piece = piece.substr(0, nul);
    tokens->push_back(piece);
    start = found + delimiter.size();
  }
  return static_cast<int>(tokens->size());
}

int Tokenize(std::string_view text, std::string_view delimiter, std::vector<std::string>* tokens) {
  std::vector<std::string_view> views;
  TokenizeViews(text, delimiter, &views);
  tokens->assign(views.begin(), views.end());
  return static_cast<int>(tokens->size());
}

int SplitFieldViews(std::string_view record, std::vector<std::string_view>* fields) {
  // As tokenising the record with a "," appended: every piece before a
  // comma, then the rest after the last one.
  TokenizeViews(record, kFieldSeparator, fields);
  // For "1,abc,5" the tokenizer gives "1" and "abc" and this adds "5". A record without a
  // separator becomes one field, and an empty record becomes one empty field.
  const size_t last = record.rfind(kFieldSeparator[0]);
  std::string_view rest = last == std::string_view::npos ? record : record.substr(last + 1);
  const size_t nul = rest.find('\0');
  if (nul != std::string_view::npos) rest = rest.substr(0, nul);
  fields->push_back(rest);
  return static_cast<int>(fields->size());
}

int SplitFields(std::string_view record, std::vector<std::string>* fields) {
  std::vector<std::string_view> views;
  SplitFieldViews(record, &views);
  fields->assign(views.begin(), views.end());
  return static_cast<int>(fields->size());
}

bool IsDigitsOnly(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Reads like atoi but never overflows. It skips leading whitespace and one sign, stops at the
// first non-digit, and gives 0 for text without digits. A positive run too large clamps to
// INT32_MAX and a negative one to INT32_MIN.
int32_t DecimalValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at INT32_MAX + 1 keeps the int64 from overflowing on long digit runs and still lets
    // the negated value reach INT32_MIN exactly.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// Accepts year-month-day digits after stripping spaces, tabs and line breaks, and returns mktime's
// seconds for the start of that day. -1 means refused; a storage error is set only for over-long
// or malformed text.
int32_t ConvertTime(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') continue;
    compact.push_back(c);
  }
  if (compact.empty()) return -1;
  if (compact.size() > kMaxTimeTextLength) {
    SetStorageError("ConvertTime: string is too long");
    return -1;
  }
  int dashes = 0;
  for (char c : compact) {
    if (c == '-') {
      ++dashes;
    } else if (!IsDigit(c)) {
      dashes = -1;
      break;
    }
  }
  const size_t firstDash = compact.find('-');
  const size_t secondDash =
      firstDash == std::string::npos ? std::string::npos : compact.find('-', firstDash + 1);
  // The year and month fields hold 4 and 2 characters; longer parts are
  // refused rather than cut.
  if (dashes != 2 || firstDash > 4 || secondDash - firstDash - 1 > 2) {
    SetStorageError("ConvertTime: time string doesn't have valid format");
    return -1;
  }
  const std::string_view view(compact);
  const int year = DecimalValue(view.substr(0, firstDash));
  const int month = DecimalValue(view.substr(firstDash + 1, secondDash - firstDash - 1));
  // The day is read from at most two characters after the second dash; anything beyond is ignored.
  const int day = DecimalValue(view.substr(secondDash + 1, 2));

  // Records come in runs of the same date, and the C library's local-time
  // conversion consults the time zone on every call: remember the last day
  // converted on this thread.
  struct LastDay {
    int year = 0;
    int month = 0;
    int day = 0;
    int32_t seconds = -1;
    bool valid = false;
  };
  // The cache is keyed on the parsed numbers, so texts differing only in whitespace or leading
  // zeros also hit it.
  thread_local LastDay last;
  if (last.valid && last.year == year && last.month == month && last.day == day) {
    return last.seconds;
  }

  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  // tm_isdst = 0 makes mktime treat the time as standard time; mktime also normalises out-of-range
  // parts, so day 0 becomes the last day of the previous month.
  calendar.tm_isdst = 0;
  const std::time_t seconds = std::mktime(&calendar);
  // Seconds are 32-bit values in the record; a date outside that range
  // cannot be represented and counts as a failed conversion.
  if (seconds < INT32_MIN || seconds > INT32_MAX) return -1;
  last = LastDay{year, month, day, static_cast<int32_t>(seconds), true};
  return static_cast<int32_t>(seconds);
}

// Fields in order: numeric ID, signature text, four numeric attributes, date. The views in out
// point into fields, which must outlive them.
bool ConvertValues(std::span<const std::string_view> fields, DefinitionFieldViews* out) {
  if (fields.size() != 7) return false;
  if (!ReadNumericField(fields[0], &out->id)) return false;
  out->signature = fields[1];
  int32_t* attributes[4] = {&out->attribute1, &out->attribute2, &out->attribute3, &out->attribute4};
  for (int i = 0; i < 4; ++i) {
    if (!ReadNumericField(fields[2 + i], attributes[i])) return false;
  }
  return ReadDateField(fields[6], &out->time, &out->dateText);
}

// Converts through the view overload, then copies the texts into owned strings while fields is
// still alive.
bool ConvertValues(const std::vector<std::string>& fields, DefinitionFields* out) {
  const std::vector<std::string_view> views(fields.begin(), fields.end());
  DefinitionFieldViews converted;
  if (!ConvertValues(views, &converted)) return false;
  out->id = converted.id;
  out->signature.assign(converted.signature);
  out->attribute1 = converted.attribute1;
  out->attribute2 = converted.attribute2;
  out->attribute3 = converted.attribute3;
  out->attribute4 = converted.attribute4;
  out->time = converted.time;
  out->dateText.assign(converted.dateText);
  return true;
}

bool ConvertValues(const std::vector<std::string>& fields, IpFields* out, char* errorText,
                   size_t errorTextSize) {
  if (fields.size() != 3) return false;
  if (!ReadNumericField(fields[0], &out->id)) return false;
  // Reached for an empty or all-zero ID; this is the only refusal that writes errorText.
  if (out->id == 0) {
    std::snprintf(errorText, errorTextSize, "%s", "ConvertValues: atoi couldn't convert ID string");
    return false;
  }
  out->address = fields[1];
  // The loopback entry is refused without an error text.
  if (out->address == "127.0.0.1") return false;
  return ReadDateField(fields[2], &out->time, &out->dateText);
}

bool ConvertOmission(const std::vector<std::string>& fields, OmissionFields* out) {
  // Needs at least seven fields; extra ones are ignored, and only the first and third must be
  // numeric.
  if (fields.size() < 7) return false;
  if (!ReadNumericField(fields[0], &out->id)) return false;
  if (!ReadNumericField(fields[2], &out->number)) return false;
  out->firstText = fields[1];
  out->secondText = fields[3];
  out->thirdText = fields[4];
  out->omittedText = fields[5];
  out->fifthText = fields[6];
  return true;
}

// The record is a removal position, a comma and an ID list. A missing comma makes the whole record
// the list, and an empty position part leaves hasRemovalId false.
void ParseRemovalRecord(std::string_view record, RemovalRecord* out) {
  const size_t comma = record.find(',');
  std::string_view list = record;
  out->hasRemovalId = false;
  out->removalId = 0;
  if (comma != std::string_view::npos) {
    list = record.substr(comma + 1);
    if (comma > 0) {
      out->hasRemovalId = true;
      out->removalId = DecimalValue(record.substr(0, comma));
    }
  }
  std::string withSeparator;
  withSeparator.reserve(list.size() + 1);
  // The tokenizer drops the text after the last separator, so appending one makes the final ID a
  // token too.
  withSeparator.append(list).append(kIdListSeparator);
  Tokenize(withSeparator, kIdListSeparator, &out->ids);
}

// The first field is the maximum and the second the minimum: "500,120" gives 500 and 120. Fields
// past the second are ignored, and a single number sets only the maximum.
IdRange ParseIdRange(std::string_view body) {
  std::vector<std::string> tokens;
  SplitFields(body, &tokens);
  IdRange range;
  if (!tokens.empty()) range.maximum = DecimalValue(tokens[0]);
  if (tokens.size() > 1) range.minimum = DecimalValue(tokens[1]);
  return range;
}

}  // namespace sigspam
