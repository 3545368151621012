#include "analysis/text_primitives.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sigspam {

void ToLowerAscii(std::string* s) {
  char* data = s->data();
  const size_t n = s->size();
  size_t i = 0;
#if defined(__SSE2__)
  // "A" to "Z" moved to the bottom of the signed range, then one compare.
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(0x80 + 26 - 0x100));
  const __m128i caseBit = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(block, bias), limit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i),
                     _mm_add_epi8(block, _mm_and_si128(upper, caseBit)));
  }
#endif
  for (; i < n; ++i) data[i] = LowerAsciiByte(data[i]);
}

size_t FindBytes(std::string_view haystack, std::string_view needle, size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const char* base = haystack.data();
  const size_t left = haystack.size() - from;
  const size_t m = needle.size();
  if (m == 1) {
    const void* hit = std::memchr(base + from, needle[0], left);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(hit) - base);
  }
  if (left < m) return std::string_view::npos;
  const char* s = base + from;
  const size_t last = left - m;  // last possible start
  size_t i = 0;
#if defined(__SSE2__)
  // Candidates are the positions whose first, second and last bytes match,
  // sixteen at a time; each is then compared in full. (The second byte
  // keeps common letter pairs of ordinary text from making candidates.)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i second = _mm_set1_epi8(needle[1]);
  const __m128i final = _mm_set1_epi8(needle[m - 1]);
  for (; i + 15 <= last; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second)),
                      _mm_cmpeq_epi8(c, final))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(s + at + 1, needle.data() + 1, m - 2) == 0) return from + at;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (s[i] == needle[0] && s[i + m - 1] == needle[m - 1] &&
        std::memcmp(s + i + 1, needle.data() + 1, m - 2) == 0) {
      return from + i;
    }
  }
  return std::string_view::npos;
}

bool ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  if (from.empty()) return false;
  size_t match = FindBytes(*s, from, 0);
  if (match == std::string_view::npos) return false;
  // Resuming after the inserted text is the same as resuming after the
  // replaced occurrence in the original text, so each pass is an ordinary
  // left-to-right scan of the original.
  if (to.size() <= from.size()) {
    // Shrinking or equal: compact in place, the write position never
    // overtakes the read position.
    char* data = s->data();
    size_t write = match;
    size_t read = match;
    while (match != std::string_view::npos) {
      if (match > read) {
        std::memmove(data + write, data + read, match - read);
        write += match - read;
      }
      if (!to.empty()) std::memcpy(data + write, to.data(), to.size());
      write += to.size();
      read = match + from.size();
      match = FindBytes(*s, from, read);
    }
    const size_t tail = s->size() - read;
    if (tail > 0) std::memmove(data + write, data + read, tail);
    s->resize(write + tail);
    return true;
  }
  std::string out;
  out.reserve(s->size() + to.size() - from.size());
  size_t read = 0;
  while (match != std::string_view::npos) {
    out.append(*s, read, match - read);
    out.append(to);
    read = match + from.size();
    match = FindBytes(*s, from, read);
  }
  out.append(*s, read, std::string::npos);
  s->swap(out);
  return true;
}

void RemoveCharacters(std::string* s, std::string_view set) {
  std::array<bool, 256> drop{};
  for (char c : set) drop[static_cast<unsigned char>(c)] = true;
  char* data = s->data();
  const size_t n = s->size();
  size_t write = 0;
  for (size_t read = 0; read < n; ++read) {
    const char c = data[read];
    data[write] = c;
    write += drop[static_cast<unsigned char>(c)] ? 0 : 1;
  }
  s->resize(write);
}

}  // namespace sigspam
