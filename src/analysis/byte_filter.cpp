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

template <FilterMode kMode>
__attribute__((target("ssse3"))) size_t FilterSsse3(const char* in, size_t n, char** out) {
  constexpr bool kStrips = kMode != FilterMode::kLineBreaksStopAtMarkup;
  constexpr bool kStops = kMode != FilterMode::kStrip;
  const __m128i highNibbles = Table(kHighNibble);
  const __m128i lowNibbles = Table(kLowNibble);
  const __m128i nibbleMask = _mm_set1_epi8(0x0F);
  const __m128i below35 = _mm_set1_epi8(35);
  const __m128i dropClasses = _mm_set1_epi8(static_cast<char>(kDropClasses));
  const __m128i stopClasses = _mm_set1_epi8(static_cast<char>(kBrackets | kLessThan));
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    unsigned drop;
    unsigned stop = 0;
    if constexpr (kStrips) {
      // Bytes above 0x7F are left to the caller.
      if (_mm_movemask_epi8(block) != 0) return i;
      const __m128i classes = _mm_and_si128(
          _mm_shuffle_epi8(highNibbles, _mm_and_si128(_mm_srli_epi16(block, 4), nibbleMask)),
          _mm_shuffle_epi8(lowNibbles, _mm_and_si128(block, nibbleMask)));
      const __m128i dropped =
          _mm_or_si128(_mm_cmplt_epi8(block, below35),
                       _mm_xor_si128(_mm_cmpeq_epi8(_mm_and_si128(classes, dropClasses), zero),
                                     _mm_set1_epi8(-1)));
      drop = static_cast<unsigned>(_mm_movemask_epi8(dropped));
      if constexpr (kStops) {
        stop = static_cast<unsigned>(_mm_movemask_epi8(
                   _mm_cmpeq_epi8(_mm_and_si128(classes, stopClasses), zero))) ^
               0xFFFFu;
      }
    } else {
      const __m128i dropped = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')),
                                           _mm_cmpeq_epi8(block, _mm_set1_epi8('\n')));
      drop = static_cast<unsigned>(_mm_movemask_epi8(dropped));
      const __m128i stops = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('<')),
                       _mm_cmpeq_epi8(block, _mm_set1_epi8('['))),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(']')),
                                    _mm_cmpeq_epi8(block, _mm_set1_epi8('{'))),
                       _mm_cmpeq_epi8(block, _mm_set1_epi8('}'))));
      stop = static_cast<unsigned>(_mm_movemask_epi8(stops));
    }
    if (stop != 0) {
      // Take the bytes before the first stop byte and leave it in place.
      // When the output trails by a block or more, the whole-half stores
      // land on bytes already consumed and need no care.
      const unsigned first = static_cast<unsigned>(__builtin_ctz(stop));
      const bool exact = static_cast<size_t>(in + i - *out) < 16;
      Compact(block, ~drop & ((1u << first) - 1), exact, out);
      return i + first;
    }
    const unsigned keep = ~drop & 0xFFFFu;
    if (keep == 0xFFFFu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(*out), block);
      *out += 16;
    } else {
      Compact(block, keep, /*exact=*/false, out);
    }
  }
  return i;
}

#else

std::atomic<bool> vectorFilters{false};

#endif

}  // namespace

size_t FilterBytes(FilterMode mode, const char* in, size_t n, char** out) {
#if defined(SIGSPAM_HAVE_SSSE3_FILTERS)
  if (!vectorFilters.load(std::memory_order_relaxed)) return 0;
  switch (mode) {
    case FilterMode::kStripStopAtMarkup:
      return FilterSsse3<FilterMode::kStripStopAtMarkup>(in, n, out);
    case FilterMode::kLineBreaksStopAtMarkup:
      return FilterSsse3<FilterMode::kLineBreaksStopAtMarkup>(in, n, out);
    case FilterMode::kStrip:
      return FilterSsse3<FilterMode::kStrip>(in, n, out);
  }
#endif
  (void)mode;
  (void)in;
  (void)n;
  (void)out;
  return 0;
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
