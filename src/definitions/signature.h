// The signature text of a definition and how one signature is judged
// against a normalised message text.
//
// A signature is a sequence of segments, each ended by "~|~". A segment is
// an offset, "^@^" and a fragment: "<offset>^@^<fragment>~|~". The offset is
// read like the C library's atoi (leading white space, optional sign,
// digits; no digits gives 0) and is the expected 0-based position of the
// fragment in the text. The first "^@^" of a segment separates offset and
// fragment, so a fragment may itself contain "^@^". Text after the last
// "~|~" belongs to no segment and is ignored.
//
// A fragment is accepted when its first occurrence at or after the end of
// the previous fragment lies strictly inside offset ± multiplier * isqrt(offset).
// A segment without "^@^" (for instance the empty segment between two
// adjacent terminators) is malformed: it never matches, so the signature
// fails; it never makes the classification fail.
//
// All functions are pure and thread-safe.
#ifndef SIGSPAM_DEFINITIONS_SIGNATURE_H_
#define SIGSPAM_DEFINITIONS_SIGNATURE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sigspam {

inline constexpr std::string_view kSegmentTerminator = "~|~";
inline constexpr std::string_view kOffsetSeparator = "^@^";

// Copy of `text` with the ASCII letters A to Z lowered; other bytes unchanged.
std::string LowerAscii(std::string_view text);

// atoi over `text`: leading white space, optional sign, decimal digits.
// Values beyond the 32-bit range saturate at its limits (the C function
// leaves that case undefined).
int32_t ParseOffset(std::string_view text);

// Integer part of the square root of a non-negative value.
int64_t IntegerSquareRoot(int64_t value);

// Half-width of the tolerance window around `offset`: multiplier *
// isqrt(offset), and 0 for an offset of 0 or below. Computed in 64 bits so
// that large offsets cannot wrap.
int64_t WindowHalfWidth(int32_t offset, int multiplier);

// One segment of a signature.
struct SignatureSegment {
  bool wellFormed = false;    // the segment holds "^@^"
  int32_t offset = 0;         // ParseOffset of the text before "^@^"
  std::string_view fragment;  // text after the first "^@^"
};

// Calls visit(const SignatureSegment&) for each segment in order (only the
// segments ended by "~|~") until it returns false. Returns false when the
// signature has no usable segment: no "~|~" at all, or one at position 0.
template <typename Visit>
bool ForEachSegment(std::string_view signature, Visit&& visit) {
  size_t end = signature.find(kSegmentTerminator);
  if (end == std::string_view::npos || end == 0) return false;
  size_t start = 0;
  while (end != std::string_view::npos) {
    const std::string_view text = signature.substr(start, end - start);
    SignatureSegment segment;
    const size_t split = text.find(kOffsetSeparator);
    if (split != std::string_view::npos) {
      segment.wellFormed = true;
      segment.offset = ParseOffset(text.substr(0, split));
      segment.fragment = text.substr(split + kOffsetSeparator.size());
    }
    if (!visit(segment)) break;
    start = end + kSegmentTerminator.size();
    end = signature.find(kSegmentTerminator, start);
  }
  return true;
}

// Whether the signature can match some text: it has a usable segment and
// every segment is well formed with an offset above 0 (an offset of 0 or
// below has an empty window). A signature for which this is false never
// matches, whatever the text and multiplier.
bool SignatureCanMatch(std::string_view signature);

// Whether every segment of `signature` is found in `text` within its
// window, fragments in order and never overlapping. `text` must not be
// empty (the matcher answers an empty text before judging signatures).
bool MatchSignature(std::string_view signature, std::string_view text, int multiplier);

// The keyword a definition creates when it contains no existing keyword:
// up to four bytes from the start of the first segment's fragment. None
// when the signature has no "~|~", or when its first segment holds no
// "^@^" (that includes an empty first segment): such a definition creates
// no keyword.
std::optional<std::string_view> FirstFragmentKeyword(std::string_view signature);

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_SIGNATURE_H_
