// Vectorised byte filters for the normaliser's copying passes: copy a text
// without the bytes a mode drops, sixteen bytes at a time, and stop before
// any byte that needs the caller's attention. They take only the plain
// stretches; the caller finishes everything else byte by byte, so the
// result never depends on whether the vector path runs.
#ifndef SIGSPAM_ANALYSIS_BYTE_FILTER_H_
#define SIGSPAM_ANALYSIS_BYTE_FILTER_H_

#include <cstddef>

namespace sigspam {

enum class FilterMode {
  // Drops the final strip set and the bytes 0 to 34; stops at "<", "[",
  // "]", "{" and "}" (tags and the pair removals of the tag step).
  kStripStopAtMarkup,
  // Drops CR and LF; stops at "<", "[", "]", "{" and "}".
  kLineBreaksStopAtMarkup,
  // Drops the final strip set and the bytes 0 to 34; never stops.
  kStrip,
};

// Copies a prefix of in[0, n) to *out, dropping the mode's bytes, and
// advances *out; returns the length of the prefix consumed. It stops at a
// stop byte (not consumed), before a block it does not handle (bytes above
// 0x7F in the strip modes) and before the last fewer-than-16 bytes; it may
// consume nothing. *out may equal or trail `in` within one buffer: the
// output never overtakes the input it has consumed and nothing at or
// after the returned position is written.
size_t FilterBytes(FilterMode mode, const char* in, size_t n, char** out);

// Whether FilterBytes uses the vector path on this machine (SSSE3). Tests
// switch it off to prove the byte-by-byte path alone gives the same text.
bool VectorFiltersEnabled();
void SetVectorFiltersEnabled(bool enabled);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_BYTE_FILTER_H_
