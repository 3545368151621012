// SignatureFilter: answers "which stored signatures may contain this
// 4-byte string?" without reading the signatures.
//
// Each stored signature gets a Bloom filter of all its 4-byte windows. The
// filters are stored bit-sliced in groups of 64 slots: word b of a group
// holds bit b of the 64 filters, so one query ANDs a few words per group and
// yields up to 64 candidate slots at a time. A candidate may be false (the
// caller confirms it by searching the signature); a signature that holds the
// string is never missed.
//
// Not thread-safe: the store's owner serialises access.
#ifndef SIGSPAM_DEFINITIONS_SIGNATURE_FILTER_H_
#define SIGSPAM_DEFINITIONS_SIGNATURE_FILTER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace sigspam {

class SignatureFilter {
 public:
  static constexpr size_t kGramSize = 4;

  // Records the 4-byte windows of `signature` for `slot`, which must be
  // clear (never used, or cleared since).
  void Insert(uint32_t slot, std::string_view signature);

  // Forgets the slot's signature.
  void Clear(uint32_t slot);

  // Calls onCandidate(uint32_t slot) in ascending slot order for every
  // slot whose signature may contain `gram` (exactly kGramSize bytes).
  template <typename OnCandidate>
  void ForEachCandidate(std::string_view gram, OnCandidate&& onCandidate) const;

  // As ForEachCandidate for several grams (each exactly kGramSize bytes,
  // at most 64 of them; else no call) in one pass over the filters: calls
  // onCandidate(uint32_t slot, uint64_t which) in ascending slot order for
  // every slot whose signature may contain any of `grams`, with bit i of
  // `which` set when it may contain grams[i].
  template <typename OnCandidate>
  void ForEachCandidateOfAny(std::span<const std::string_view> grams,
                             OnCandidate&& onCandidate) const;

  size_t MemoryBytes() const { return groups_.size() * kBits * sizeof(uint64_t); }

 private:
  // A signature of about a hundred bytes sets about 43% of its 768 bits,
  // so about one signature in thirty is a false candidate (one search
  // each) when a new keyword is linked: at a million definitions, the
  // price of 96 bytes a definition.
  static constexpr size_t kBits = 768;  // filter bits per signature
  static constexpr int kHashes = 4;
  static constexpr size_t kGroupSlots = 64;

  struct Bits {
    uint32_t bit[kHashes];
  };
  static Bits BitsOf(const unsigned char* gram);

  // One block of kBits words per group of 64 slots: word b holds bit b of
  // the group's filters. Separate blocks keep growth free of large copies.
  std::vector<std::unique_ptr<uint64_t[]>> groups_;
};

template <typename OnCandidate>
void SignatureFilter::ForEachCandidate(std::string_view gram, OnCandidate&& onCandidate) const {
  if (gram.size() != kGramSize) return;
  const Bits bits = BitsOf(reinterpret_cast<const unsigned char*>(gram.data()));
  for (size_t group = 0; group < groups_.size(); ++group) {
    const uint64_t* base = groups_[group].get();
    uint64_t candidates = base[bits.bit[0]];
    for (int h = 1; h < kHashes; ++h) candidates &= base[bits.bit[h]];
    while (candidates != 0) {
      const int j = std::countr_zero(candidates);
      candidates &= candidates - 1;
      onCandidate(static_cast<uint32_t>(group * kGroupSlots + j));
    }
  }
}

template <typename OnCandidate>
void SignatureFilter::ForEachCandidateOfAny(std::span<const std::string_view> grams,
                                            OnCandidate&& onCandidate) const {
  constexpr size_t kMaxGrams = 64;
  const size_t count = grams.size();
  if (count == 0 || count > kMaxGrams) return;
  Bits bits[kMaxGrams];
  for (size_t i = 0; i < count; ++i) {
    if (grams[i].size() != kGramSize) return;
    bits[i] = BitsOf(reinterpret_cast<const unsigned char*>(grams[i].data()));
  }
  // Each group's block is read once for all the grams.
  uint64_t masks[kMaxGrams];
  for (size_t group = 0; group < groups_.size(); ++group) {
    const uint64_t* base = groups_[group].get();
    uint64_t any = 0;
    for (size_t i = 0; i < count; ++i) {
      uint64_t candidates = base[bits[i].bit[0]];
      for (int h = 1; h < kHashes; ++h) candidates &= base[bits[i].bit[h]];
      masks[i] = candidates;
      any |= candidates;
    }
    while (any != 0) {
      const int j = std::countr_zero(any);
      any &= any - 1;
      uint64_t which = 0;
      for (size_t i = 0; i < count; ++i) which |= ((masks[i] >> j) & 1) << i;
      onCandidate(static_cast<uint32_t>(group * kGroupSlots + j), which);
    }
  }
}

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_SIGNATURE_FILTER_H_
