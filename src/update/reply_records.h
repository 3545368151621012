// The grammar of the service's reply bodies (and of the cache-file bodies,
// which are the same text) and the conversion of one record's fields into
// typed values.
//
// A body is a run of records, each ended by "{[]}"; text after the last
// terminator is ignored. Inside a record the fields are separated by ",".
// Every reader tokenises the body at "{[]}", appends one "," to a record
// and tokenises it at "," (the appended comma makes the last field a token
// without adding an empty one), then converts the fields.
//
// Everything here is stateless apart from the storage error text that
// ConvertTime writes, and may run on any thread.
#ifndef SIGSPAM_UPDATE_REPLY_RECORDS_H_
#define SIGSPAM_UPDATE_REPLY_RECORDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sigspam {

inline constexpr char kRecordTerminator[] = "{[]}";
inline constexpr char kFieldSeparator[] = ",";
inline constexpr char kIdListSeparator[] = "|";

// Longest numeric or date field a conversion accepts (its work buffer
// holds 1,024 bytes with the terminator).
inline constexpr size_t kMaxRecordFieldLength = 1023;
// Longest date part (the date field up to its first space).
inline constexpr size_t kMaxDatePartLength = 127;
// Longest text ConvertTime accepts once white space is removed.
inline constexpr size_t kMaxTimeTextLength = 255;

// One converted definition record.
struct DefinitionFields {
  int32_t id = 0;
  std::string signature;
  int32_t attribute1 = 0;
  int32_t attribute2 = 0;
  int32_t attribute3 = 0;
  int32_t attribute4 = 0;
  double time = -1;
  std::string dateText;
};

// One converted definition record whose texts are views into the record
// (valid as long as the record's text).
struct DefinitionFieldViews {
  int32_t id = 0;
  std::string_view signature;
  int32_t attribute1 = 0;
  int32_t attribute2 = 0;
  int32_t attribute3 = 0;
  int32_t attribute4 = 0;
  double time = -1;
  std::string_view dateText;
};

// One converted blocked-IP record.
struct IpFields {
  int32_t id = 0;
  double time = -1;
  std::string dateText;
  std::string address;
};

// One converted omission record: the seven fields in record order.
struct OmissionFields {
  int32_t id = 0;
  std::string firstText;
  int32_t number = 0;
  std::string secondText;
  std::string thirdText;
  std::string omittedText;
  std::string fifthText;
};

// Clears `tokens`, then appends every piece of `text` that is followed by
// `delimiter` (matched whole); text after the last occurrence is dropped,
// so a text without any occurrence gives no token. A NUL byte inside a
// piece ends that token. An empty delimiter gives no token. Returns the
// number of tokens.
int Tokenize(std::string_view text, std::string_view delimiter, std::vector<std::string>* tokens);

// Tokenize without copies: the tokens are views into `text`.
int TokenizeViews(std::string_view text, std::string_view delimiter,
                  std::vector<std::string_view>* tokens);

// The record's fields: `record` with one "," appended, tokenised at ",".
int SplitFields(std::string_view record, std::vector<std::string>* fields);

// SplitFields without copies: the fields are views into `record`.
int SplitFieldViews(std::string_view record, std::vector<std::string_view>* fields);

// Whether `text` holds decimal digits only (an empty text does).
bool IsDigitsOnly(std::string_view text);

// The decimal value of the leading digits of `text`, as the C library's
// atoi reads it (leading white space, optional sign; no digits give 0),
// except that a value beyond the 32-bit range is clamped instead of being
// undefined.
int32_t DecimalValue(std::string_view text);

// Converts a date text "YYYY-MM-DD" (carriage returns, line feeds, tabs and
// spaces anywhere are ignored; characters after the day's two digits too)
// into seconds since 1970 at 00:00:00 local time of that day. Returns -1 on
// failure: silently for an empty text, with "ConvertTime: string is too
// long" or "ConvertTime: time string doesn't have valid format" in the
// storage error text otherwise. Out-of-range months and days are
// normalised by the C library.
int32_t ConvertTime(std::string_view text);

// Converts the fields of a definition record (exactly seven). Fails,
// without a message, on a wrong field count, a non-digit in field 1 or in
// fields 3 to 6, an over-long numeric or date field, or a date ConvertTime
// refuses.
bool ConvertValues(const std::vector<std::string>& fields, DefinitionFields* out);

// The same conversion over field views; the texts of *out are views of
// the fields.
bool ConvertValues(std::span<const std::string_view> fields, DefinitionFieldViews* out);

// Converts the fields of a blocked-IP record (exactly three). Fails on a
// wrong field count, a non-digit ID, an ID of 0 (then writes "ConvertValues:
// atoi couldn't convert ID string" into `errorText`, a buffer of
// `errorTextSize` bytes: the worker's error text), the address 127.0.0.1,
// an over-long field, or a date ConvertTime refuses.
bool ConvertValues(const std::vector<std::string>& fields, IpFields* out, char* errorText,
                   size_t errorTextSize);

// Converts the fields of an omission record: at least seven (further
// fields are ignored), with decimal digits only in fields 1 and 3.
bool ConvertOmission(const std::vector<std::string>& fields, OmissionFields* out);

// One record of a removal reply: "<removal ID>,<id>|<id>|...". The removal
// ID is the text before the first comma when that comma is not the first
// character; a record without a comma is an ID list only. Every ID of the
// list, the last and empty ones included, is a token.
struct RemovalRecord {
  bool hasRemovalId = false;
  int32_t removalId = 0;
  std::vector<std::string> ids;
};
void ParseRemovalRecord(std::string_view record, RemovalRecord* out);

// A record-ID range reply "<maximum>,<minimum>". A missing second number
// reads as 0; numbers after the second are ignored.
struct IdRange {
  int32_t maximum = 0;
  int32_t minimum = 0;
};
IdRange ParseIdRange(std::string_view body);

}  // namespace sigspam

#endif  // SIGSPAM_UPDATE_REPLY_RECORDS_H_
