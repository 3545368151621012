// Vector loops of the normaliser's byte-level passes, each in an SSSE3 and
// an AVX2 form chosen at run time. They take only the plain stretches of a
// text, a whole block of 16 or 32 bytes at a time, and stop before anything
// that needs the caller's attention; the callers finish byte by byte, so
// the result never depends on which form (or none) runs.
#ifndef SIGSPAM_ANALYSIS_VECTOR_KERNELS_H_
#define SIGSPAM_ANALYSIS_VECTOR_KERNELS_H_

#include <cstddef>
#include <cstdint>

namespace sigspam {

enum class VectorLevel { kNone = 0, kSsse3 = 1, kAvx2 = 2 };

// The best level this processor supports.
VectorLevel BestVectorLevel();

// The level in use: the best one unless lowered. Tests and benchmarks lower
// it to prove every form gives the same text; it is not meant to change
// while texts are being normalised.
VectorLevel ActiveVectorLevel();
void SetVectorLevel(VectorLevel level);  // capped at BestVectorLevel()

// Block width of the active level (16 or 32), 0 without vectors.
size_t VectorWidth();

// Steps 1 and 2 over whole blocks of data[0, n), in place: lowers "A"-"Z"
// and drops "{", "}", "(", ")". Returns the bytes consumed; *written is
// the output length so far (the output trails the input). Sets bit 1 of
// *seen when a "<" was seen, bit 2 for an "&", bit 4 for a "<" followed by
// "h", "s", "x" or "o" (as the opening markers of blocks are) and bit 8
// when a bracket was dropped (which may have joined such a pair).
size_t LowerAndDropBracketBlocks(char* data, size_t n, size_t* written, unsigned* seen);

// Copies whole blocks of in[0, n) to *out without the final strip set and
// the bytes 0 to 34, and advances *out; returns the bytes consumed. Stops
// before a block holding a byte above 0x7F. *out may equal or trail `in`
// within one buffer; nothing at or after the returned position is written.
size_t StripBlocks(const char* in, size_t n, char** out);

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
// which no ">" follows), a "[", "]", "{" or "}" outside tags, a block it
// does not handle, and the last bytes that do not fill a block. *inTag is
// the state at `from` on entry and at the returned position on return
// (inside a tag, the caller skips to its ">").
size_t TagTextBlocks(TagTextMode mode, const char* text, size_t from, size_t n, size_t noTagFrom,
                     char** out, bool* inTag);

// Nibble tables of up to eight buckets of patterns, by their first three
// bytes: nibbles[2 * j] for the low and nibbles[2 * j + 1] for the high
// nibble of byte j; entry bits are bucket bits.
struct PrefixTables {
  alignas(16) uint8_t nibbles[6][16];
};

// Looks for positions whose first three bytes select a bucket, a block at
// a time from `from`, as long as a block and two more bytes fit before
// `n`. Returns the start of the first block holding one, with bit i of
// *mask for position start + i and buckets[i] its bucket bits (buckets has
// room for 32); or the first block start that does not fit, with *mask 0.
size_t NextCandidateBlock(const PrefixTables& tables, const char* data, size_t from, size_t n,
                          uint64_t* mask, uint8_t* buckets);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_VECTOR_KERNELS_H_
