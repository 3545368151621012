// Header-line searches over the raw text of a message: the fallback for
// addresses the MIME parser does not yield, the date line, and the relay
// addresses of the Received-from lines.
//
// These searches look at the whole message, body and attachments included,
// case-insensitively (ASCII letters only): a body line that starts with a
// header name counts when the headers lack it. All functions are pure apart
// from their output arguments; any thread may call them.
#ifndef SIGSPAM_ANALYSIS_HEADER_SEARCH_H_
#define SIGSPAM_ANALYSIS_HEADER_SEARCH_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "analysis/message_fields.h"

namespace sigspam {

// A message text to search. The searches compare ASCII letters without
// regard to case in place, so no lower-cased copy of the message is made.
// `text` must outlive this object.
class SearchText {
 public:
  explicit SearchText(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }
  size_t size() const { return text_.size(); }

 private:
  std::string_view text_;
};

// The first occurrence of `needle` in `text` at or after `from`, ASCII
// letters compared without regard to case (`needle` in lower case, its
// first byte not a letter); npos when there is none.
size_t FindIgnoringCase(std::string_view text, std::string_view needle, size_t from = 0);

// Finds the header line `name` (lower case, ending in ": " or, for
// "received: from ", in a blank) in the text from offset `from` on. A match
// counts at offset `from` itself or right after a CR or LF. On success
// stores the value's offset in the text (just after the name) and its
// length (up to the first CR or LF) and returns true. Fails with a
// diagnostic when there is no such line, or when its value has no line end
// or is longer than kFieldSize bytes; fails silently when nothing is left
// to search.
bool LineFinder(const SearchText& text, size_t from, std::string_view name, size_t* start,
                size_t* length, std::string* diagnostic);

// Collects one mail address per header line `name`: the bracketed address
// if the value holds "<" ... ">" and the bracketed text is an address,
// else the whole value if it is one. Each address is appended with ";".
// Returns whether any address was taken. Addresses that would take the
// field beyond kMaxFieldLength are left out.
bool HeaderAddresses(const SearchText& text, std::string_view name, std::string* field,
                     std::string* diagnostic);

// The value of the first header line `name` (cut to kMaxFieldLength); empty
// and false when there is none.
bool HeaderValue(const SearchText& text, std::string_view name, std::string* field,
                 std::string* diagnostic);

// A loose mail-address check: exactly one "@", not at the end, followed
// somewhere by a "." that is not the last byte; at most kMaxFieldLength
// bytes.
bool IsMailAddress(std::string_view text);

// A dotted-quad check: 7 to 15 bytes of digits and exactly three dots that
// inet_addr accepts (so 255.255.255.255 is refused).
bool IsIpAddress(std::string_view text);

enum class LetterCase { kExact, kIgnored };

// The text strictly between the first `open` and the next `close` after
// it. False for texts shorter than 3 bytes, without `open`, with nothing
// after `open`, or without a `close`. With LetterCase::kIgnored, ASCII
// letters compare without regard to case (`open` and `close` as
// FindIgnoringCase takes them).
bool FindBetween(std::string_view text, std::string_view open, std::string_view close,
                 size_t* start, size_t* length, LetterCase letterCase = LetterCase::kExact);

// Fills receivedIps with the relay address of every "received: from " line
// that holds one (in "[...]", else in "(...)"), in message order, and
// senderIp with the last of them. Returns false when there is no such line,
// or when the list outgrows its field (diagnostic set, senderIp empty).
bool GetSenderIP(const SearchText& text, MessageFields* fields);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_HEADER_SEARCH_H_
