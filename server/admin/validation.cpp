/*
 * Checks and parses the text fields of admin records before they are stored: record IDs, numbers,
 * signatures, dates, IPv4 addresses, omission texts, key names and service keys. Each check
 * returns a Status whose message names the field and the rule it breaks. The field checks share
 * CheckFieldBytes, which refuses the bytes that would break the record format: commas, the record
 * terminator, NUL and, unless allowed, line breaks. TodayDateText makes dates in the shape
 * CheckDateText accepts.
 */
#include "server/admin/validation.h"

#include <arpa/inet.h>

#include <charconv>
#include <ctime>

#include "server/records/reply_text.h"

namespace sigspam::server {
namespace {

// A signature is a run of segments of the form "offset^@^fragment~|~". For example,
// "12^@^free~|~40^@^offer~|~" has two segments, at offsets 12 and 40.
constexpr std::string_view kSegmentEnd = "~|~";
constexpr std::string_view kOffsetSeparator = "^@^";

// Returns true for empty text, so callers check for emptiness themselves.
bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Parses decimal digits into a non-negative int32; false on overflow or a
// non-digit.
bool ParseDigits(std::string_view text, int32_t* value) {
  // The value is checked after each digit, so "2147483648" fails at its last digit before the
  // int64 can grow further. Leading zeros are accepted: "007" gives 7.
  if (text.empty() || !AllDigits(text)) return false;
  int64_t v = 0;
  for (char c : text) {
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

Status CheckFieldBytes(std::string_view text, const char* what, bool allowLineBreaks) {
  if (text.find(',') != std::string_view::npos) {
    return Status::Error(std::string(what) + " contains a comma, which separates record fields");
  }
  if (text.find(kRecordTerminator) != std::string_view::npos) {
    return Status::Error(std::string(what) + " contains \"{[]}\", which ends a record");
  }
  if (text.find('\0') != std::string_view::npos) {
    return Status::Error(std::string(what) + " contains a NUL byte");
  }
  if (!allowLineBreaks && text.find_first_of("\r\n") != std::string_view::npos) {
    return Status::Error(std::string(what) + " contains a line break");
  }
  return Status::Ok();
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

Status ParseRecordId(std::string_view text, bool allowZero, int32_t* id) {
  // Only empty text or exactly "0" means no ID. "00" parses to 0 and is refused like any other
  // zero.
  if (text.empty() || text == "0") {
    if (allowZero) {
      *id = 0;
      return Status::Ok();
    }
    return Status::Error("record ID must be a number from 1 to 2147483647");
  }
  int32_t value = 0;
  if (!ParseDigits(text, &value) || value == 0) {
    return Status::Error("record ID \"" + std::string(text) +
                         "\" is not a number from 1 to 2147483647");
  }
  *id = value;
  return Status::Ok();
}

// Unlike record IDs, 0 is accepted here, but empty text is not.
Status ParseNumberField(std::string_view text, const char* what, int32_t* value) {
  if (!ParseDigits(text, value)) {
    return Status::Error(std::string(what) + " \"" + std::string(text) +
                         "\" is not a number from 0 to 2147483647");
  }
  return Status::Ok();
}

Status CheckSignature(std::string_view signature) {
  if (signature.empty()) return Status::Error("signature is empty");
  if (signature.size() > kMaxRecordBytes) {
    return Status::Error("signature is longer than " + std::to_string(kMaxRecordBytes) + " bytes");
  }
  // The byte rules are checked over the whole signature before its segments, so a line break
  // anywhere is reported as a line break rather than as a malformed segment.
  Status bytes = CheckFieldBytes(signature, "signature", false);
  if (!bytes.ok()) return bytes;
  size_t start = 0;
  int segment = 0;
  while (start < signature.size()) {
    ++segment;
    // Every segment, the last one included, must end with the marker, so a trailing fragment
    // without it is refused.
    const size_t end = signature.find(kSegmentEnd, start);
    if (end == std::string_view::npos) {
      return Status::Error("signature segment " + std::to_string(segment) +
                           " does not end with \"~|~\"");
    }
    std::string_view text = signature.substr(start, end - start);
    // Only the first separator splits the offset from the fragment, so a fragment may itself
    // contain "^@^" but never "~|~".
    const size_t separator = text.find(kOffsetSeparator);
    if (separator == std::string_view::npos) {
      return Status::Error("signature segment " + std::to_string(segment) +
                           " has no \"^@^\" between offset and fragment");
    }
    int32_t offset = 0;
    if (!ParseDigits(text.substr(0, separator), &offset) || offset == 0) {
      return Status::Error(
          "signature segment " + std::to_string(segment) +
          ": offset must be a number from 1 to 2147483647 (offset 0 never matches)");
    }
    if (separator + kOffsetSeparator.size() == text.size()) {
      return Status::Error("signature segment " + std::to_string(segment) +
                           " has an empty fragment");
    }
    start = end + kSegmentEnd.size();
  }
  return Status::Ok();
}

Status CheckDateText(std::string_view date) {
  if (date.size() > 1023) return Status::Error("date is longer than 1023 characters");
  Status bytes = CheckFieldBytes(date, "date", false);
  if (!bytes.ok()) return bytes;
  // The day is the text up to the first space, so a time or other text may follow it. The day
  // itself must be exactly ten characters, with dashes at positions 4 and 7.
  const std::string_view day = date.substr(0, date.find(' '));
  const bool shaped = day.size() == 10 && day[4] == '-' && day[7] == '-' &&
                      AllDigits(day.substr(0, 4)) && AllDigits(day.substr(5, 2)) &&
                      AllDigits(day.substr(8, 2));
  if (!shaped) {
    return Status::Error("date \"" + std::string(date) + "\" is not of the form YYYY-MM-DD");
  }
  // stoi cannot fail here, because all three parts were checked to be digits.
  const int year = std::stoi(std::string(day.substr(0, 4)));
  const int month = std::stoi(std::string(day.substr(5, 2)));
  const int dayOfMonth = std::stoi(std::string(day.substr(8, 2)));
  static constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1970 || year > 2037) {
    return Status::Error("date \"" + std::string(date) + "\": the year must be from 1970 to 2037");
  }
  if (month < 1 || month > 12) {
    return Status::Error("date \"" + std::string(date) + "\" has no month " +
                         std::to_string(month));
  }
  // February gets 29 days in a leap year, which is a year divisible by 4 and not by 100, or
  // divisible by 400.
  const int days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (dayOfMonth < 1 || dayOfMonth > days) {
    return Status::Error("date \"" + std::string(date) + "\" is not a day of the calendar");
  }
  return Status::Ok();
}

Status CheckAddress(std::string_view address) {
  const std::string text(address);
  in_addr parsed{};
  // 15 is the length of the longest dotted quad. inet_pton with AF_INET accepts only the four-part
  // decimal form.
  if (text.empty() || text.size() > 15 || inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    return Status::Error("\"" + text + "\" is not a dotted IPv4 address");
  }
  if (text == "127.0.0.1") return Status::Error("127.0.0.1 cannot be blocked (engines ignore it)");
  if (text == "255.255.255.255") {
    return Status::Error(
        "255.255.255.255 cannot be blocked (engines do not accept it as an address)");
  }
  return Status::Ok();
}

Status CheckOmissionText(std::string_view text, const char* what) {
  if (text.size() > kMaxRecordBytes) {
    return Status::Error(std::string(what) + " is longer than " + std::to_string(kMaxRecordBytes) +
                         " bytes");
  }
  // Omission texts may span lines, unlike signatures and dates.
  return CheckFieldBytes(text, what, true);
}

Status CheckKeyName(std::string_view name) {
  if (name.empty() || name.size() > 64)
    return Status::Error("key name must have 1 to 64 characters");
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '@' || c == '-';
    if (!allowed) {
      return Status::Error("key name may hold only letters, digits and . _ @ -");
    }
  }
  return Status::Ok();
}

Status CheckServiceKey(std::string_view key) {
  if (key.empty()) return Status::Error("the service key is empty");
  if (key.size() > 255) return Status::Error("the service key is longer than 255 characters");
  // The explicit length keeps the NUL in the set of bytes searched; a plain literal would end at
  // it.
  if (key.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return Status::Error("the service key contains a NUL byte or a line break");
  }
  return Status::Ok();
}

std::string TodayDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  // The 16-byte buffer holds the ten characters and the terminating NUL. The date is in local
  // time, and localtime_r fills the caller's struct rather than shared storage.
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace sigspam::server
