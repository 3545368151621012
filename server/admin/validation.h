// Checks of the values an operator hands to the admin commands, so that
// the server stores only what every engine can read: nothing that breaks
// the record grammar, no date the engine cannot convert, no address that
// it would read differently, no signature that could never match.
// Each returns Ok or an error message without position (the callers add
// the line or argument it came from).
#ifndef SIGSPAM_SERVER_ADMIN_VALIDATION_H_
#define SIGSPAM_SERVER_ADMIN_VALIDATION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/status.h"

namespace sigspam::server {

// A record ID given as text: decimal digits, 1 to 2,147,483,647. An empty
// text or "0" means "let the store assign one" (*id = 0) when allowZero.
Status ParseRecordId(std::string_view text, bool allowZero, int32_t* id);

// A non-negative 32-bit decimal number (definition attributes, the number
// field of an omission).
Status ParseNumberField(std::string_view text, const char* what, int32_t* value);

// Signature text: segments of "offset^@^fragment~|~", at least one, each
// offset a positive decimal number, each fragment non-empty, nothing after
// the last "~|~"; no ",", "{[]}", line break or NUL anywhere.
Status CheckSignature(std::string_view signature);

// Date field: "YYYY-MM-DD" of a real calendar day from 1970 to 2037 (the
// engine keeps times as 32-bit seconds), optionally followed by a space
// and more text; no ",", "{[]}", line break or NUL.
Status CheckDateText(std::string_view date);

// Dotted IPv4 address in its plain form (four decimal numbers 0 to 255
// without leading zeros, which the engine's parser would read as octal).
// 127.0.0.1 and 255.255.255.255 are refused: the engine ignores the first
// and cannot represent the second.
Status CheckAddress(std::string_view address);

// A text field of an omission record: anything but ",", "{[]}" and NUL.
Status CheckOmissionText(std::string_view text, const char* what);

// Service key names: 1 to 64 of A-Z a-z 0-9 . _ @ -.
Status CheckKeyName(std::string_view name);

// Service keys: 1 to 255 bytes (the engine's limit), no NUL or line break.
Status CheckServiceKey(std::string_view key);

// Today's date as "YYYY-MM-DD" in local time, the form engines convert.
std::string TodayDateText();

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_VALIDATION_H_
