#include "definitions/signature_filter.h"

namespace sigspam {

SignatureFilter::Bits SignatureFilter::BitsOf(const unsigned char* gram) {
  uint64_t h = uint64_t{gram[0]} | (uint64_t{gram[1]} << 8) | (uint64_t{gram[2]} << 16) |
               (uint64_t{gram[3]} << 24);
  // splitmix64 finaliser: every input bit reaches every output bit.
  h += 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  h ^= h >> 31;
  // Independent bit positions from disjoint 16-bit fields of the hash,
  // each scaled to the filter's size (which need not be a power of two).
  static_assert(kHashes * 16 <= 64 && kBits <= 65536);
  Bits bits;
  for (int i = 0; i < kHashes; ++i) {
    const uint64_t field = (h >> (i * 16)) & 0xFFFF;
    bits.bit[i] = static_cast<uint32_t>((field * kBits) >> 16);
  }
  return bits;
}

void SignatureFilter::Insert(uint32_t slot, std::string_view signature) {
  const size_t group = slot / kGroupSlots;
  while (groups_.size() <= group) groups_.push_back(std::make_unique<uint64_t[]>(kBits));
  uint64_t* base = groups_[group].get();
  const uint64_t bit = uint64_t{1} << (slot % kGroupSlots);
  const auto* p = reinterpret_cast<const unsigned char*>(signature.data());
  for (size_t i = 0; i + kGramSize <= signature.size(); ++i) {
    const Bits bits = BitsOf(p + i);
    for (int h = 0; h < kHashes; ++h) base[bits.bit[h]] |= bit;
  }
}

void SignatureFilter::Clear(uint32_t slot) {
  const size_t group = slot / kGroupSlots;
  if (group >= groups_.size()) return;
  uint64_t* base = groups_[group].get();
  const uint64_t keep = ~(uint64_t{1} << (slot % kGroupSlots));
  for (size_t b = 0; b < kBits; ++b) base[b] &= keep;
}

}  // namespace sigspam
