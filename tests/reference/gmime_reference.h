// GMime as the reference MIME parser: the adapter the engine used before it
// had its own decomposer. It yields the same ParsedMime record, so tests
// and benchmarks can hold the engine's parser against it message by
// message.
//
// Thread-safety: any thread may call these functions at any time; GMime is
// initialised once, on first use, behind a once-flag. Each call works on its
// own objects.
#ifndef SIGSPAM_REFERENCE_GMIME_REFERENCE_H_
#define SIGSPAM_REFERENCE_GMIME_REFERENCE_H_

#include <string>
#include <string_view>

#include "analysis/mime/parsed_mime.h"

namespace sigspam {

// Parses a complete message (headers and body) with GMime. Never fails.
ParsedMime ParseMimeMessageWithGMime(std::string_view text);

// GMime's quoted-printable decoding of `text`.
std::string DecodeQuotedPrintableWithGMime(std::string_view text);

// Runs GMime's parser alone over `text` (a memory stream, the message
// constructed and dropped): the baseline for speed comparisons.
void ConstructMessageWithGMime(std::string_view text);

}  // namespace sigspam

#endif  // SIGSPAM_REFERENCE_GMIME_REFERENCE_H_
