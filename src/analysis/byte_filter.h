// Vectorised byte filters for the normaliser's copying passes: copy a text
// without the bytes a mode drops, sixteen bytes at a time, and stop before
// any byte that needs the caller's attention. They take only the plain
// stretches; the caller finishes everything else byte by byte, so the
// result never depends on whether the vector path runs.
#ifndef SIGSPAM_ANALYSIS_BYTE_FILTER_H_
#define SIGSPAM_ANALYSIS_BYTE_FILTER_H_

#include <cstddef>

namespace sigspam {

// Copies a prefix of in[0, n) to *out without the final strip set and the
// bytes 0 to 34, and advances *out; returns the length of the prefix
// consumed. It stops before a block it does not handle (bytes above 0x7F)
// and before the last fewer-than-16 bytes; it may consume nothing. *out may
// equal or trail `in` within one buffer: the output never overtakes the
// input consumed, and nothing at or after the returned position is written.
size_t StripBytes(const char* in, size_t n, char** out);

// What the tag step keeps of the text outside tags.
enum class TagTextMode {
  kStrip,       // the final strip set and the bytes 0 to 34 go as well
  kLineBreaks,  // only CR and LF go
};

// The tag step over text[from, n), in place (*out trails the input within
// `text`): bytes outside tags are copied without the mode's bytes, and
// every tag whose first byte is none of "a", "i", CR and LF (so neither a
// link nor an image) is deleted from its "<" through the next ">". Returns
// the position reached. It stops before: a "<" it leaves to the caller
// (one that may open a link or an image, or one at or after `noTagFrom`,
// after which no ">" follows), a "[", "]", "{" or "}" outside tags, a
// block it does not handle, and the last fewer-than-16 bytes. *inTag is the
// state at `from` on entry and at the returned position on return (inside
// a tag, the caller skips to its ">").
size_t FilterTagText(TagTextMode mode, const char* text, size_t from, size_t n,
                     size_t noTagFrom, char** out, bool* inTag);

// Whether StripBytes and FilterTagText use the vector path on this machine (SSSE3). Tests
// switch it off to prove the byte-by-byte path alone gives the same text.
bool VectorFiltersEnabled();
void SetVectorFiltersEnabled(bool enabled);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_BYTE_FILTER_H_
