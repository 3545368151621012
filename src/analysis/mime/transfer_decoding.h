// Content-Transfer-Encoding: the encodings a part may declare and the two
// decoders (base64, quoted-printable). The decoders never fail: bytes that
// do not belong to the encoding are skipped (base64) or kept (QP), as mail
// readers do.
//
// Thread-safety: pure functions.
#ifndef SIGSPAM_ANALYSIS_MIME_TRANSFER_DECODING_H_
#define SIGSPAM_ANALYSIS_MIME_TRANSFER_DECODING_H_

#include <string>
#include <string_view>

namespace sigspam {

enum class TransferEncoding { kIdentity, kBase64, kQuotedPrintable, kUuencode };

// The encoding a Content-Transfer-Encoding value names: its first word, up
// to white space or a comment (any letter case). 7bit, 8bit, binary and
// unknown names leave the content as it is.
TransferEncoding ParseTransferEncoding(std::string_view value);

// Appends the base64 decoding of `text` to *out. Characters outside the
// alphabet are skipped. An "=" ends a group: a group of two or three
// sextets still gives its one or two bytes. Decoding goes on after padding
// when more base64 follows (the rest of that line, or the next line that
// is not blank, made only of whole groups), so pieces encoded one by one
// and joined stay readable, while a footer appended after the data ends
// it. Without padding, an incomplete final group is dropped.
void AppendBase64Decoded(std::string_view text, std::string* out);

// Appends the quoted-printable decoding of a part's content to *out: "=XX"
// (hex digits in either case) is the byte XX; "=" before LF or CR LF is a
// soft line break, also with blanks between them (relays add blanks at
// line ends); any other "=" sequence is kept as it stands; a lone "=" or
// "=X" at the very end is dropped.
void AppendQuotedPrintableDecoded(std::string_view text, std::string* out);

// Appends the uudecoding of the lines between "begin " and "end" to *out.
void AppendUudecoded(std::string_view text, std::string* out);

// The quoted-printable decoding of a text that may not be
// quoted-printable at all (the HTML block of a raw message): as
// AppendQuotedPrintableDecoded, except that "=" and blanks at a line end
// are text, not a soft line break.
std::string DecodeQuotedPrintable(std::string_view text);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_TRANSFER_DECODING_H_
