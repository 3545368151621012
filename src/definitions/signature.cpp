#include "definitions/signature.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace sigspam {
namespace {

// First position of `needle` in `haystack` (0 for an empty needle), or npos.
// glibc's memmem stays linear on texts such as long runs of one byte,
// where a first-byte scan with compares degrades to quadratic time.
size_t FindBytes(std::string_view haystack, std::string_view needle) {
#if defined(__GLIBC__)
  if (needle.empty()) return 0;
  const void* found = memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(found) - haystack.data());
#else
  return haystack.find(needle);
#endif
}

}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

int32_t ParseOffset(std::string_view text) {
  size_t i = 0;
  // The C library's white space in the "C" locale.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), kLimit);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int64_t IntegerSquareRoot(int64_t value) {
  if (value <= 0) return 0;
  int64_t root = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
  // The double result can be one off near perfect squares; settle exactly.
  while (root * root > value) --root;
  while ((root + 1) * (root + 1) <= value) ++root;
  return root;
}

int64_t WindowHalfWidth(int32_t offset, int multiplier) {
  if (offset <= 0) return 0;
  return int64_t{multiplier} * IntegerSquareRoot(offset);
}

bool SignatureCanMatch(std::string_view signature) {
  bool viable = true;
  const bool usable = ForEachSegment(signature, [&](const SignatureSegment& segment) {
    viable = segment.wellFormed && segment.offset > 0;
    return viable;
  });
  return usable && viable;
}

bool MatchSignature(std::string_view signature, std::string_view text, int multiplier) {
  const int64_t size = static_cast<int64_t>(text.size());
  int64_t last = -1;  // position of the last character matched so far
  bool matched = true;
  const bool usable = ForEachSegment(signature, [&](const SignatureSegment& segment) {
    matched = false;
    if (!segment.wellFormed) return false;
    const int64_t offset = segment.offset;
    const int64_t halfWidth = WindowHalfWidth(segment.offset, multiplier);
    const int64_t low = offset - halfWidth;   // exclusive
    const int64_t high = offset + halfWidth;  // exclusive
    const int64_t start = last + 1;
    // Only the first occurrence at or after `start` counts. If it starts at
    // `high` or later the fragment fails, so the search can stop at the
    // last position an accepted occurrence could end: the first occurrence
    // found in that prefix is the first occurrence in the whole text.
    if (start > size || high <= start) return false;
    const int64_t fragmentSize = static_cast<int64_t>(segment.fragment.size());
    const int64_t end = std::min(size, high - 1 + fragmentSize);
    const size_t found = FindBytes(text.substr(start, end - start), segment.fragment);
    if (found == std::string_view::npos) return false;
    const int64_t position = start + static_cast<int64_t>(found);
    if (position <= low) return false;
    last = position + fragmentSize - 1;
    matched = true;
    return true;
  });
  return usable && matched;
}

std::optional<std::string_view> FirstFragmentKeyword(std::string_view signature) {
  const size_t end = signature.find(kSegmentTerminator);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view first = signature.substr(0, end);
  const size_t split = first.find(kOffsetSeparator);
  if (split == std::string_view::npos) return std::nullopt;
  return first.substr(split + kOffsetSeparator.size(), 4);
}

}  // namespace sigspam
