#include "analysis/byte_filter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define SIGSPAM_HAVE_SSSE3_FILTERS 1
#endif

#include "analysis/text_strip.h"

namespace sigspam {
namespace {

#if defined(SIGSPAM_HAVE_SSSE3_FILTERS)

bool CpuHasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

std::atomic<bool> vectorFilters{CpuHasSsse3()};

// For each 8-bit keep mask: the shuffle that packs the kept bytes of an
// 8-byte half to its front (0x80 = zero fill), and how many there are.
struct CompactTables {
  std::array<uint64_t, 256> shuffle{};
  std::array<uint8_t, 256> count{};
};

constexpr CompactTables MakeCompactTables() {
  CompactTables t{};
  for (int mask = 0; mask < 256; ++mask) {
    uint64_t shuffle = 0;
    int k = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (mask & (1 << bit)) shuffle |= uint64_t(bit) << (8 * k++);
    }
    for (int rest = k; rest < 8; ++rest) shuffle |= uint64_t(0x80) << (8 * rest);
    t.shuffle[mask] = shuffle;
    t.count[mask] = static_cast<uint8_t>(k);
  }
  return t;
}

constexpr CompactTables kCompact = MakeCompactTables();

// Byte classes of printable ASCII by high and low nibble: a byte is in a
// class when both its nibbles' entries hold the class bit. Together with
// "below 35" the drop classes give exactly the final strip set for ASCII
// (checked against the strip table below).
constexpr uint8_t kPunct2And3 = 0x01;  // 0x2A-0x2F, 0x3A-0x3F
constexpr uint8_t kPunct2 = 0x02;      // 0x23, 0x25-0x27
constexpr uint8_t kPunct5 = 0x04;      // 0x5B-0x5F
constexpr uint8_t kGrave = 0x08;       // 0x60
constexpr uint8_t kPunct7 = 0x10;      // 0x7C, 0x7E
constexpr uint8_t kBrackets = 0x20;    // 0x5B, 0x5D, 0x7B, 0x7D
constexpr uint8_t kLessThan = 0x40;    // 0x3C
constexpr uint8_t kDropClasses = kPunct2And3 | kPunct2 | kPunct5 | kGrave | kPunct7;

constexpr std::array<uint8_t, 16> kHighNibble = {
    0, 0, kPunct2And3 | kPunct2, kPunct2And3 | kLessThan, 0, kPunct5 | kBrackets, kGrave,
    kPunct7 | kBrackets, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<uint8_t, 16> kLowNibble = {
    kGrave, 0, 0, kPunct2, 0, kPunct2, kPunct2, kPunct2, 0, 0, kPunct2And3,
    kPunct2And3 | kPunct5 | kBrackets, kPunct2And3 | kPunct5 | kPunct7 | kLessThan,
    kPunct2And3 | kPunct5 | kBrackets, kPunct2And3 | kPunct5 | kPunct7, kPunct2And3 | kPunct5};

constexpr uint8_t ClassOf(int c) { return kHighNibble[c >> 4] & kLowNibble[c & 15]; }

constexpr bool ClassesMatchTheStripSet() {
  for (int c = 0; c < 128; ++c) {
    const bool dropped = c < 35 || (ClassOf(c) & kDropClasses) != 0;
    if (dropped != kFinalStripBytes[c]) return false;
    const bool bracket = c == '[' || c == ']' || c == '{' || c == '}';
    if (((ClassOf(c) & kBrackets) != 0) != bracket) return false;
    if (((ClassOf(c) & kLessThan) != 0) != (c == '<')) return false;
  }
  return true;
}
static_assert(ClassesMatchTheStripSet());

__attribute__((target("ssse3"))) inline __m128i Table(const std::array<uint8_t, 16>& t) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
}

// Writes the kept bytes of `block` (bit i of `keep` for byte i) at *out.
// Each half is stored as 8 bytes; the bytes past the kept ones are garbage
// that later output overwrites. With `exact`, only the kept bytes are
// written (for a block whose tail must stay untouched).
__attribute__((target("ssse3"))) inline void Compact(__m128i block, unsigned keep, bool exact,
                                                     char** out) {
  const unsigned low = keep & 0xFF;
  const unsigned high = keep >> 8;
  const __m128i shuffle = _mm_set_epi64x(
      static_cast<long long>(kCompact.shuffle[high] | 0x0808080808080808ull),
      static_cast<long long>(kCompact.shuffle[low]));
  const __m128i packed = _mm_shuffle_epi8(block, shuffle);
  if (exact) {
    alignas(16) char buffer[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(buffer), packed);
    std::memmove(*out, buffer, kCompact.count[low]);
    *out += kCompact.count[low];
    std::memmove(*out, buffer + 8, kCompact.count[high]);
    *out += kCompact.count[high];
    return;
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(*out), packed);
  *out += kCompact.count[low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(*out), _mm_srli_si128(packed, 8));
  *out += kCompact.count[high];
}

// Bit i set for each byte i of `block` that the final strip deletes;
// *brackets gets the "[", "]", "{", "}" bytes. The block must be ASCII.
__attribute__((target("ssse3"))) inline unsigned StripMask(__m128i block, unsigned* brackets) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i classes = _mm_and_si128(
      _mm_shuffle_epi8(Table(kHighNibble), _mm_and_si128(_mm_srli_epi16(block, 4), nibble)),
      _mm_shuffle_epi8(Table(kLowNibble), _mm_and_si128(block, nibble)));
  const __m128i inDropClass =
      _mm_cmpeq_epi8(_mm_and_si128(classes, _mm_set1_epi8(static_cast<char>(kDropClasses))), zero);
  const __m128i dropped = _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(35)),
                                       _mm_xor_si128(inDropClass, _mm_set1_epi8(-1)));
  if (brackets != nullptr) {
    *brackets = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                    _mm_and_si128(classes, _mm_set1_epi8(static_cast<char>(kBrackets))), zero))) ^
                0xFFFFu;
  }
  return static_cast<unsigned>(_mm_movemask_epi8(dropped));
}

__attribute__((target("ssse3"))) size_t StripSsse3(const char* in, size_t n, char** out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Bytes above 0x7F are left to the caller.
    if (_mm_movemask_epi8(block) != 0) return i;
    const unsigned keep = ~StripMask(block, nullptr) & 0xFFFFu;
    if (keep == 0xFFFFu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(*out), block);
      *out += 16;
    } else {
      Compact(block, keep, /*exact=*/false, out);
    }
  }
  return i;
}

template <TagTextMode kMode>
__attribute__((target("ssse3"))) size_t FilterTagTextSsse3(const char* text, size_t from,
                                                          size_t n, size_t noTagFrom, char** out,
                                                          bool* inTag) {
  const __m128i lessThan = _mm_set1_epi8('<');
  const __m128i greaterThan = _mm_set1_epi8('>');
  bool inside = *inTag;
  size_t i = from;
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const unsigned opens = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lessThan)));
    const unsigned closes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, greaterThan)));
    if (inside && closes == 0) continue;  // all of it inside one tag
    unsigned drop;
    unsigned brackets;
    if constexpr (kMode == TagTextMode::kStrip) {
      // Bytes above 0x7F are left to the caller.
      if (_mm_movemask_epi8(block) != 0) break;
      drop = StripMask(block, &brackets);
    } else {
      drop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\n')))));
      brackets = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('[')),
                       _mm_cmpeq_epi8(block, _mm_set1_epi8(']'))),
          _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('{')),
                       _mm_cmpeq_epi8(block, _mm_set1_epi8('}'))))));
    }
    // Walk the block's tag boundaries: `outside` collects the bytes that
    // are text, `stop` is where the caller takes over (16 = nowhere).
    unsigned outside = 0;
    unsigned pos = 0;
    unsigned stop = 16;
    while (pos < 16) {
      const unsigned ahead = 0xFFFFu << pos & 0xFFFFu;
      if (inside) {
        const unsigned close = closes & ahead;
        if (close == 0) break;
        pos = static_cast<unsigned>(__builtin_ctz(close)) + 1;
        inside = false;
        continue;
      }
      const unsigned open = opens & ahead;
      const unsigned end = open != 0 ? static_cast<unsigned>(__builtin_ctz(open)) : 16;
      const unsigned stretch = ahead & ((1u << end) - 1);
      const unsigned bracket = brackets & stretch;
      if (bracket != 0) {
        stop = static_cast<unsigned>(__builtin_ctz(bracket));
        outside |= stretch & ((1u << stop) - 1);
        break;
      }
      outside |= stretch;
      if (end == 16) break;
      // A "<" that opens an ordinary tag is deleted with the tag; the
      // caller gets the others. Before noTagFrom a ">" follows, so the
      // byte after the "<" exists.
      const size_t at = i + end;
      const char next = at < noTagFrom ? text[at + 1] : 0;
      if (at >= noTagFrom || next == 'a' || next == 'i' || next == '\r' || next == '\n') {
        stop = end;
        break;
      }
      inside = true;
      pos = end + 1;
    }
    const unsigned keep = outside & ~drop & 0xFFFFu;
    if (stop != 16) {
      // The bytes from the stop on are not consumed: when the output does
      // not trail by a block, only the kept bytes may be written.
      const bool exact = static_cast<size_t>(text + i - *out) < 16;
      Compact(block, keep, exact, out);
      *inTag = false;
      return i + stop;
    }
    if (keep == 0xFFFFu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(*out), block);
      *out += 16;
    } else {
      Compact(block, keep, /*exact=*/false, out);
    }
  }
  *inTag = inside;
  return i;
}

#else

std::atomic<bool> vectorFilters{false};

#endif

}  // namespace

size_t StripBytes(const char* in, size_t n, char** out) {
#if defined(SIGSPAM_HAVE_SSSE3_FILTERS)
  if (vectorFilters.load(std::memory_order_relaxed)) return StripSsse3(in, n, out);
#endif
  (void)in;
  (void)n;
  (void)out;
  return 0;
}

size_t FilterTagText(TagTextMode mode, const char* text, size_t from, size_t n,
                     size_t noTagFrom, char** out, bool* inTag) {
#if defined(SIGSPAM_HAVE_SSSE3_FILTERS)
  if (vectorFilters.load(std::memory_order_relaxed)) {
    return mode == TagTextMode::kStrip
               ? FilterTagTextSsse3<TagTextMode::kStrip>(text, from, n, noTagFrom, out, inTag)
               : FilterTagTextSsse3<TagTextMode::kLineBreaks>(text, from, n, noTagFrom, out, inTag);
  }
#endif
  (void)mode;
  (void)text;
  (void)n;
  (void)noTagFrom;
  (void)out;
  (void)inTag;
  return from;
}

bool VectorFiltersEnabled() { return vectorFilters.load(std::memory_order_relaxed); }

void SetVectorFiltersEnabled(bool enabled) {
#if defined(SIGSPAM_HAVE_SSSE3_FILTERS)
  vectorFilters.store(enabled && CpuHasSsse3(), std::memory_order_relaxed);
#else
  (void)enabled;
#endif
}

}  // namespace sigspam
