/*
 * Routes each vector entry point to kernels built for the widest x86 instruction set the processor
 * has. One include is compiled twice, in the ssse3 and avx2 namespaces, each time with its own Ops
 * struct and target attribute, so the same source gives a form on 16-byte blocks and one on
 * 32-byte blocks. The chosen level is found once at start-up, kept in an atomic that
 * SetVectorLevel can only lower, and read again on every call. Without x86 or without either set,
 * each entry point consumes nothing and its caller does all the work.
 */
#include "analysis/vector_kernels.h"

#include <array>
#include <atomic>
#include <cstring>

#include "analysis/text_strip.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 targets; it gates the Ops structs, both kernel namespaces and the processor
// check.
#define SIGSPAM_X86_KERNELS 1
#endif

namespace sigspam {
namespace {

// ---------------------------------------------------------------------------
// Tables shared by both instruction sets.

// For each 8-bit keep mask: the shuffle that packs the kept bytes of an
// 8-byte half to its front (0x80 = zero fill), and how many there are.
struct CompactTables {
  std::array<uint64_t, 256> shuffle{};
  std::array<uint8_t, 256> count{};
};

// Example: mask 0b00000101 keeps bytes 0 and 2, so the shuffle's bytes are 0x00, 0x02 and then six
// 0x80, giving 0x8080808080800200, with count 2.
constexpr CompactTables MakeCompactTables() {
  CompactTables t{};
  for (int mask = 0; mask < 256; ++mask) {
    uint64_t shuffle = 0;
    int k = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (mask & (1 << bit)) shuffle |= uint64_t(bit) << (8 * k++);
    }
    // An index byte with its top bit set makes the byte shuffle write zero, so the slots past the
    // kept bytes are filled with zeros.
    for (int rest = k; rest < 8; ++rest) shuffle |= uint64_t(0x80) << (8 * rest);
    t.shuffle[mask] = shuffle;
    t.count[mask] = static_cast<uint8_t>(k);
  }
  return t;
}

// Evaluated at compile time and indexed by one 8-bit half of a keep mask.
constexpr CompactTables kCompact = MakeCompactTables();

// Byte classes of ASCII by high and low nibble: a byte is in a class when
// both its nibbles' entries hold the class bit. Together with "below 35"
// the drop classes give exactly the final strip set for ASCII (checked
// against the strip table below).
constexpr uint8_t kPunct2And3 = 0x01;  // 0x2A-0x2F, 0x3A-0x3F
// Example: "+" (0x2B) has high entry kPunct2And3 | kPunct2 and low entry kPunct2And3 | kPunct5 |
// kBrackets, whose AND is kPunct2And3, a drop class. "{" (0x7B) gives only kBrackets, so it is
// kept but marked as a bracket. "!" (0x21) gives no class and is dropped only by the "below 35"
// rule.
constexpr uint8_t kPunct2 = 0x02;      // 0x23, 0x25-0x27
constexpr uint8_t kPunct5 = 0x04;      // 0x5B-0x5F
constexpr uint8_t kGrave = 0x08;       // 0x60
constexpr uint8_t kPunct7 = 0x10;      // 0x7C, 0x7E
constexpr uint8_t kBrackets = 0x20;    // 0x5B, 0x5D, 0x7B, 0x7D
constexpr uint8_t kDropClasses = kPunct2And3 | kPunct2 | kPunct5 | kGrave | kPunct7;

alignas(16) constexpr std::array<uint8_t, 16> kHighNibble = {0,
                                                             0,
                                                             kPunct2And3 | kPunct2,
                                                             kPunct2And3,
                                                             0,
                                                             kPunct5 | kBrackets,
                                                             kGrave,
                                                             kPunct7 | kBrackets,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0};
alignas(16) constexpr std::array<uint8_t, 16> kLowNibble = {kGrave,
                                                            0,
                                                            0,
                                                            kPunct2,
                                                            0,
                                                            kPunct2,
                                                            kPunct2,
                                                            kPunct2,
                                                            0,
                                                            0,
                                                            kPunct2And3,
                                                            kPunct2And3 | kPunct5 | kBrackets,
                                                            kPunct2And3 | kPunct5 | kPunct7,
                                                            kPunct2And3 | kPunct5 | kBrackets,
                                                            kPunct2And3 | kPunct5 | kPunct7,
                                                            kPunct2And3 | kPunct5};

// Both arrays are 16 long and c is below 128 here, so c >> 4 and c & 15 stay in range.
constexpr uint8_t ClassOf(int c) { return kHighNibble[c >> 4] & kLowNibble[c & 15]; }

// Compares all 128 ASCII bytes, so changing the ASCII part of kStripSet, or either nibble table,
// fails the build unless both still agree. Bytes from 128 up are not checked here.
constexpr bool ClassesMatchTheStripSet() {
  for (int c = 0; c < 128; ++c) {
    const bool dropped = c < 35 || (ClassOf(c) & kDropClasses) != 0;
    if (dropped != kFinalStripBytes[c]) return false;
    const bool bracket = c == '[' || c == ']' || c == '{' || c == '}';
    if (((ClassOf(c) & kBrackets) != 0) != bracket) return false;
  }
  return true;
}
static_assert(ClassesMatchTheStripSet());

#if defined(SIGSPAM_X86_KERNELS)

// ---------------------------------------------------------------------------
// The vector operations the kernels use, for 16-byte and 32-byte blocks.

#define SIGSPAM_SSSE3 __attribute__((target("ssse3"), always_inline)) static inline
// The target attribute lets these helpers use SSSE3 or AVX2 even when the file's baseline does not
// enable them; they can only be inlined into code compiled for the same target.
#define SIGSPAM_AVX2 __attribute__((target("avx2"), always_inline)) static inline

// Writes the kept bytes of a 16-byte block (bit i of `keep` for byte i) at
// *out. Each half is stored as 8 bytes; the bytes past the kept ones are
// garbage that later output overwrites. With `exact`, only the kept bytes
// are written (for a block whose tail must stay untouched).
SIGSPAM_SSSE3 void Compact16(__m128i block, unsigned keep, bool exact, char** out) {
  const unsigned low = keep & 0xFF;
  const unsigned high = (keep >> 8) & 0xFF;
  // OR-ing 0x08 into every high-half index makes indices 0 to 7 select bytes 8 to 15; a 0x80 fill
  // byte becomes 0x88, whose top bit still makes it zero.
  const __m128i shuffle =
      _mm_set_epi64x(static_cast<long long>(kCompact.shuffle[high] | 0x0808080808080808ull),
                     static_cast<long long>(kCompact.shuffle[low]));
  const __m128i packed = _mm_shuffle_epi8(block, shuffle);
  // Example: keep 0x0301 has low half 0x01 (one byte) and high half 0x03 (two bytes), so exactly
  // three bytes are written: bytes 0, 8 and 9.
  if (exact) {
    alignas(16) char buffer[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(buffer), packed);
    std::memmove(*out, buffer, kCompact.count[low]);
    *out += kCompact.count[low];
    std::memmove(*out, buffer + 8, kCompact.count[high]);
    *out += kCompact.count[high];
    return;
  }
  // Each of the two 8-byte stores can reach up to 8 bytes past *out whatever the count, so the
  // caller must leave that much room.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(*out), packed);
  *out += kCompact.count[low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(*out), _mm_srli_si128(packed, 8));
  *out += kCompact.count[high];
}

struct Ssse3Ops {
  using Vec = __m128i;
  static constexpr size_t kWidth = 16;
  SIGSPAM_SSSE3 Vec Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  SIGSPAM_SSSE3 void Store(char* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  SIGSPAM_SSSE3 Vec Splat(char c) { return _mm_set1_epi8(c); }
  SIGSPAM_SSSE3 Vec Zero() { return _mm_setzero_si128(); }
  SIGSPAM_SSSE3 Vec Eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
  // SSE2 has a signed less-than; AVX2 has only greater-than, so the AVX2 form swaps the operands.
  SIGSPAM_SSSE3 Vec LtSigned(Vec a, Vec b) { return _mm_cmplt_epi8(a, b); }
  SIGSPAM_SSSE3 Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
  SIGSPAM_SSSE3 Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
  // XOR with all ones flips every bit.
  SIGSPAM_SSSE3 Vec Not(Vec a) { return _mm_xor_si128(a, _mm_set1_epi8(-1)); }
  SIGSPAM_SSSE3 Vec Add(Vec a, Vec b) { return _mm_add_epi8(a, b); }
  SIGSPAM_SSSE3 Vec Table(const uint8_t* t) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
  }
  SIGSPAM_SSSE3 Vec Lookup(Vec table, Vec index) { return _mm_shuffle_epi8(table, index); }
  SIGSPAM_SSSE3 Vec LowNibbles(Vec v) { return _mm_and_si128(v, _mm_set1_epi8(0x0F)); }
  // There is no 8-bit shift, so the 16-bit shift pulls the next byte's low bits into each byte's
  // top nibble; the 0x0F mask removes them.
  SIGSPAM_SSSE3 Vec HighNibbles(Vec v) {
    return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
  }
  // One bit per byte (16 here, 32 for AVX2), widened to uint64_t so both Ops share the kernels'
  // mask type.
  SIGSPAM_SSSE3 uint64_t MoveMask(Vec v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
  SIGSPAM_SSSE3 void Compact(Vec block, uint64_t keep, bool exact, char** out) {
    Compact16(block, static_cast<unsigned>(keep), exact, out);
  }
};

struct Avx2Ops {
  using Vec = __m256i;
  static constexpr size_t kWidth = 32;
  SIGSPAM_AVX2 Vec Load(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  SIGSPAM_AVX2 void Store(char* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  SIGSPAM_AVX2 Vec Splat(char c) { return _mm256_set1_epi8(c); }
  SIGSPAM_AVX2 Vec Zero() { return _mm256_setzero_si256(); }
  SIGSPAM_AVX2 Vec Eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
  SIGSPAM_AVX2 Vec LtSigned(Vec a, Vec b) { return _mm256_cmpgt_epi8(b, a); }
  SIGSPAM_AVX2 Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  SIGSPAM_AVX2 Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  SIGSPAM_AVX2 Vec Not(Vec a) { return _mm256_xor_si256(a, _mm256_set1_epi8(-1)); }
  SIGSPAM_AVX2 Vec Add(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
  // A 16-entry table in both lanes (the byte lookup works per lane).
  SIGSPAM_AVX2 Vec Table(const uint8_t* t) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  }
  SIGSPAM_AVX2 Vec Lookup(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
  SIGSPAM_AVX2 Vec LowNibbles(Vec v) { return _mm256_and_si256(v, _mm256_set1_epi8(0x0F)); }
  SIGSPAM_AVX2 Vec HighNibbles(Vec v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  }
  SIGSPAM_AVX2 uint64_t MoveMask(Vec v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
  SIGSPAM_AVX2 void Compact(Vec block, uint64_t keep, bool exact, char** out) {
    // The 128-bit lanes are compacted one after the other: mask bits 0 to 15 for the low lane,
    // bits 16 to 31 for the high lane.
    Compact16(_mm256_castsi256_si128(block), static_cast<unsigned>(keep & 0xFFFF), exact, out);
    Compact16(_mm256_extracti128_si256(block, 1), static_cast<unsigned>(keep >> 16), exact, out);
  }
};

namespace ssse3 {
using Ops = Ssse3Ops;
// The included kernels are marked with this target, and it is undefined afterwards so the second
// inclusion can define it afresh.
#define SIGSPAM_KERNEL __attribute__((target("ssse3")))
#define SIGSPAM_KERNEL_INLINE __attribute__((target("ssse3"), always_inline)) inline
#include "analysis/vector_kernels.inc"
#undef SIGSPAM_KERNEL
#undef SIGSPAM_KERNEL_INLINE
}  // namespace ssse3

namespace avx2 {
using Ops = Avx2Ops;
// The same kernel source, now compiled for AVX2 on 32-byte blocks.
#define SIGSPAM_KERNEL __attribute__((target("avx2")))
#define SIGSPAM_KERNEL_INLINE __attribute__((target("avx2"), always_inline)) inline
#include "analysis/vector_kernels.inc"
#undef SIGSPAM_KERNEL
#undef SIGSPAM_KERNEL_INLINE
}  // namespace avx2

// The CPU check is initialised explicitly because this runs during static initialisation, possibly
// before the runtime has done so. AVX2 is checked first so that the wider set wins.
VectorLevel DetectVectorLevel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return VectorLevel::kAvx2;
  if (__builtin_cpu_supports("ssse3")) return VectorLevel::kSsse3;
  return VectorLevel::kNone;
}

#else

// Off x86, no kernels are compiled and every entry point falls back to the caller.
VectorLevel DetectVectorLevel() { return VectorLevel::kNone; }

#endif

// Computed once during this file's static initialisation; activeLevel starts at this value.
const VectorLevel kBestLevel = DetectVectorLevel();
std::atomic<VectorLevel> activeLevel{kBestLevel};

}  // namespace

VectorLevel BestVectorLevel() { return kBestLevel; }

// Relaxed order is enough, since the level is a single value and no other data is published with
// it.
VectorLevel ActiveVectorLevel() { return activeLevel.load(std::memory_order_relaxed); }

void SetVectorLevel(VectorLevel level) {
  // Keeps the lower of the request and the best level, by their numeric values, so asking for more
  // than the processor supports falls back to the best it has.
  activeLevel.store(static_cast<int>(level) < static_cast<int>(kBestLevel) ? level : kBestLevel,
                    std::memory_order_relaxed);
}

// The block width the active level's kernels work on; 0 means scalar only.
size_t VectorWidth() {
  switch (ActiveVectorLevel()) {
    case VectorLevel::kAvx2:
      return 32;
    case VectorLevel::kSsse3:
      return 16;
    case VectorLevel::kNone:
      break;
  }
  return 0;
}

// Each entry point runs the form of the active level; without vectors it
// consumes nothing and the caller does all the work.

size_t LowerAndDropBracketBlocks(char* data, size_t n, size_t* written, unsigned* seen) {
#if defined(SIGSPAM_X86_KERNELS)
  // The level is read on each call, so a SetVectorLevel from any thread applies from the next call
  // on.
  switch (ActiveVectorLevel()) {
    case VectorLevel::kAvx2:
      return avx2::LowerBlocks(data, n, written, seen);
    case VectorLevel::kSsse3:
      return ssse3::LowerBlocks(data, n, written, seen);
    case VectorLevel::kNone:
      break;
  }
#endif
  (void)data, (void)n, (void)written, (void)seen;
  return 0;
}

size_t StripBlocks(const char* in, size_t n, char** out) {
#if defined(SIGSPAM_X86_KERNELS)
  switch (ActiveVectorLevel()) {
    case VectorLevel::kAvx2:
      return avx2::StripRun(in, n, out);
    case VectorLevel::kSsse3:
      return ssse3::StripRun(in, n, out);
    case VectorLevel::kNone:
      break;
  }
#endif
  (void)in, (void)n, (void)out;
  return 0;
}

// The template parameter fixes the mode at compile time, so each kernel form is built once per
// mode.
size_t TagTextBlocks(TagTextMode mode, const char* text, size_t from, size_t n, size_t noTagFrom,
                     char** out, bool* inTag) {
#if defined(SIGSPAM_X86_KERNELS)
  const bool strip = mode == TagTextMode::kStrip;
  switch (ActiveVectorLevel()) {
    case VectorLevel::kAvx2:
      return strip
                 ? avx2::TagTextRun<TagTextMode::kStrip>(text, from, n, noTagFrom, out, inTag)
                 : avx2::TagTextRun<TagTextMode::kLineBreaks>(text, from, n, noTagFrom, out, inTag);
    case VectorLevel::kSsse3:
      return strip ? ssse3::TagTextRun<TagTextMode::kStrip>(text, from, n, noTagFrom, out, inTag)
                   : ssse3::TagTextRun<TagTextMode::kLineBreaks>(text, from, n, noTagFrom, out,
                                                                 inTag);
    case VectorLevel::kNone:
      break;
  }
#endif
  (void)mode, (void)text, (void)n, (void)noTagFrom, (void)out, (void)inTag;
  // This entry point returns a position, not a count, so doing nothing means returning `from`
  // unchanged.
  return from;
}

size_t NextCandidateBlock(const PrefixTables& tables, const char* data, size_t from, size_t n,
                          uint64_t* mask, uint8_t* buckets) {
#if defined(SIGSPAM_X86_KERNELS)
  switch (ActiveVectorLevel()) {
    case VectorLevel::kAvx2:
      return avx2::CandidateRun(tables, data, from, n, mask, buckets);
    case VectorLevel::kSsse3:
      return ssse3::CandidateRun(tables, data, from, n, mask, buckets);
    case VectorLevel::kNone:
      break;
  }
#endif
  (void)tables, (void)data, (void)n, (void)buckets;
  *mask = 0;
  return from;
}

}  // namespace sigspam
