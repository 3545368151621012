// The bounds the MIME decomposer keeps on hostile input. A message beyond
// one of them still decomposes: what lies past the bound is treated as
// plain content of the part that holds it (nesting, parts) or is skipped
// (header fields, addresses), so the work per message stays linear in its
// length and the memory per call bounded.
#ifndef SIGSPAM_ANALYSIS_MIME_MIME_LIMITS_H_
#define SIGSPAM_ANALYSIS_MIME_MIME_LIMITS_H_

#include <cstddef>

namespace sigspam {

// Multiparts nested deeper than this are not opened: a multipart at this
// depth is read as one leaf part.
inline constexpr int kMaxMimeDepth = 32;

// Parts of the whole tree, every level together; a multipart met after
// this many parts is read as one leaf part.
inline constexpr int kMaxMimeParts = 1000;

// Header fields interpreted per header block; further fields are skipped.
inline constexpr int kMaxHeaderFields = 1000;

// Addresses taken from one address header kind (To, Cc, Bcc or From) of a
// message; further addresses are dropped.
inline constexpr int kMaxAddresses = 1000;

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_MIME_LIMITS_H_
