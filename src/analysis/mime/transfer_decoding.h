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

// The encoding a Content-Transfer-Encoding value names (surrounding white
// space ignored, any letter case). 7bit, 8bit, binary and unknown names
// leave the content as it is.
TransferEncoding ParseTransferEncoding(std::string_view value);

// Appends the base64 decoding of `text` to *out. Characters outside the
// alphabet are skipped. The first "=" ends the data: the group before it
// still gives its one or two bytes, and what follows is ignored. Without
// padding, an incomplete final group is dropped.
void AppendBase64Decoded(std::string_view text, std::string* out);

// Appends the quoted-printable decoding of `text` to *out: "=XX" (hex digits
// in either case) is the byte XX; "=" before LF or CR LF is a soft line
// break; any other "=" sequence is kept as it stands; a lone "=" or "=X" at
// the very end is dropped.
void AppendQuotedPrintableDecoded(std::string_view text, std::string* out);

// Appends the uudecoding of the lines between "begin " and "end" to *out.
void AppendUudecoded(std::string_view text, std::string* out);

// The quoted-printable decoding of `text` as a new string.
std::string DecodeQuotedPrintable(std::string_view text);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_TRANSFER_DECODING_H_
