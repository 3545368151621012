// The bounds the MIME decomposer keeps on hostile input. They bound what
// is kept, never what is read: every header field and every part is still
// read (one linear pass), so no bound decides which text is classified or
// how it is decoded.
#ifndef SIGSPAM_ANALYSIS_MIME_MIME_LIMITS_H_
#define SIGSPAM_ANALYSIS_MIME_MIME_LIMITS_H_

#include <cstddef>

namespace sigspam {

// Depth of the kept MIME tree. The parts of a multipart nested deeper are
// kept under the deepest multipart the tree holds.
inline constexpr int kMaxMimeDepth = 32;

// Parts kept, every level together. Later parts are still read: the first
// of them that may be the main text stands in when no kept part is one,
// and their attachments are counted.
inline constexpr int kMaxMimeParts = 1000;

// Addresses kept of one address header kind (To, Cc, Bcc or From): more
// than the field they end up in can hold (one byte and a ";" each in
// 4,095 bytes), so the bound never cuts what the engine sees.
inline constexpr int kMaxAddresses = 2048;

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_MIME_LIMITS_H_
