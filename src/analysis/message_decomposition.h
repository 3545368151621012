// Decomposition of a whole MIME message into MessageFields: which body is
// classified, how address lists are formed, and where the relay addresses
// come from. The MIME structure itself is parsed by mime/mime_parser.h; the
// rules here sit on top of it.
//
// Thread-safety: every function works only on its arguments; calls on
// different records may run at the same time.
#ifndef SIGSPAM_ANALYSIS_MESSAGE_DECOMPOSITION_H_
#define SIGSPAM_ANALYSIS_MESSAGE_DECOMPOSITION_H_

#include <string>
#include <string_view>
#include <vector>

#include "analysis/header_search.h"
#include "analysis/message_fields.h"
#include "analysis/mime/mime_parser.h"

namespace sigspam {

// Clears *fields and decomposes `message`, or, when `message` is null, the
// file at `path` (read with ReadFile, at most kMaxMessageLength bytes).
// False when the file cannot be opened or ProcessString fails.
bool DecomposeMessage(const std::string& path, const char* message, MessageFields* fields);

// Decomposes the message text (up to its first NUL) into *fields, which
// the caller has cleared. A text longer than kMaxMessageLength is analysed
// up to that length (diagnostic "ProcessString: Email is too big"); the
// caller's text is never changed. False for an empty text or a sender
// address longer than kMaxFieldLength. `parse` is the MIME parser the
// fields are read from (another one only to compare parsers).
using MimeParser = ParsedMime (*)(std::string_view text);
bool ProcessString(std::string_view text, MessageFields* fields,
                   MimeParser parse = ParseMimeMessage);

// Reads the file at `path` into *buffer in text mode. On a complete read
// stores the length in *maxLength and returns 1. A file longer than
// *maxLength yields its first *maxLength - 1 bytes, a log note and 1, with
// *maxLength unchanged. A file that cannot be opened: log line, 0.
int ReadFile(std::string* buffer, const std::string& path, size_t* maxLength);

// Formats a parsed address list as "a;b;", angle brackets removed. An entry
// longer than kMaxFieldLength ends the list there with a diagnostic and
// false; so does an entry that would take the field beyond that length.
bool ChangeListFormat(const std::vector<std::string>& list, std::string* field,
                      std::string* diagnostic);

// Copies the first "<html>" ... "</html>" block of the message (found in
// any letter case, copied in the original case) into *html. False, with
// *html empty, when there is none.
bool ExtractHtmlBlock(const SearchText& text, std::string* html);

// Decodes the escape "=3D" (either case of D) to "=" in place; every other
// byte stays.
void DecodeEqualsEscapes(std::string* text);

// Replaces every non-overlapping `pattern`, left to right, by
// `replacement`, which may not be longer (false and no change if it is).
bool ReplaceInPlace(std::string* text, std::string_view pattern, std::string_view replacement);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MESSAGE_DECOMPOSITION_H_
