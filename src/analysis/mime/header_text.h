// Decoding of unstructured header text (the subject): RFC 2047 encoded
// words, also where a sloppy mailer glued them to other text, and raw
// 8-bit bytes, read as UTF-8 when they form it and as ISO-8859-1
// otherwise.
//
// Thread-safety: pure functions.
#ifndef SIGSPAM_ANALYSIS_MIME_HEADER_TEXT_H_
#define SIGSPAM_ANALYSIS_MIME_HEADER_TEXT_H_

#include <string>
#include <string_view>

namespace sigspam {

// The decoded text of an unfolded header value, in UTF-8. White space
// between two adjacent encoded words is dropped; all other white space
// stays as it is.
std::string DecodeHeaderTextToUtf8(std::string_view unfolded);

// A UTF-8 text in Windows-1252 when every character has a form there;
// otherwise the UTF-8 text unchanged.
std::string Utf8ToWindows1252OrKeep(std::string text);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// Raw 8-bit header bytes as UTF-8: unchanged when they are valid UTF-8,
// else read as ISO-8859-1.
std::string EightBitToUtf8(std::string_view text);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_HEADER_TEXT_H_
