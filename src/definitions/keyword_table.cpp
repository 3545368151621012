/*
 * Out-of-line members of KeywordTable. One-byte keywords sit in a 256-entry array indexed by their
 * byte. Keywords of two to four bytes sit in a linear-probing hash table whose keys carry both the
 * length and the packed bytes, and a bitmap filter marks their keys. Insert doubles the table
 * before the load passes one half, then sets the key's filter bit or rebuilds the whole filter
 * once it is too small. Erase closes gaps by backward shift and rebuilds the filter after enough
 * erased keys leave stale bits.
 */
#include "definitions/keyword_table.h"

#include <algorithm>
#include <bit>

namespace sigspam {
namespace {

constexpr size_t kInitialSlots = 64;
// Filter bits per hashed keyword; at least kMinFilterBits in all.
constexpr size_t kFilterBitsPerKey = 32;
constexpr size_t kMinFilterBits = 4096;

// The first byte lands in the lowest 8 bits, as Scan's little-endian load sees it. "ab" packs to
// 0x6261, and Key makes it (2 << 32) | 0x6261. Because the length is never 0, no real key is 0,
// the free-slot mark.
uint32_t Pack(std::string_view keyword) {
  uint32_t packed = 0;
  for (size_t i = 0; i < keyword.size(); ++i) {
    packed |= uint32_t{static_cast<unsigned char>(keyword[i])} << (8 * i);
  }
  return packed;
}

}  // namespace

KeywordTable::KeywordTable() { Clear(); }

uint64_t KeywordTable::Key(std::string_view keyword) { return Key(keyword.size(), Pack(keyword)); }

void KeywordTable::Clear() {
  singleBytes_.fill(0);
  slots_.assign(kInitialSlots, Slot{});
  mask_ = kInitialSlots - 1;
  // 58 is 64 minus log2(64), so Home keeps the top 6 bits of the product, 0 to 63. Grow lowers it
  // by one for each doubling.
  shift_ = 64 - 6;
  hashed_ = 0;
  size_ = 0;
  bySize_.fill(0);
  RebuildFilter();
}

void KeywordTable::RebuildFilter() {
  // 200 hashed keys give 6400 bits, rounded up to 8192, so there are 128 words and filterShift_ is
  // 51.
  const size_t bits = std::max(kMinFilterBits, std::bit_ceil(hashed_ * kFilterBitsPerKey));
  filter_.assign(bits / 64, 0);
  filterShift_ = 64 - std::countr_zero(bits);
  for (const Slot& slot : slots_) {
    if (slot.key == 0) continue;
    const size_t bit = FilterBit(slot.key);
    filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
  staleFilterKeys_ = 0;
}

void KeywordTable::PlaceWithoutCheck(uint64_t key, uint32_t tag) {
  size_t i = Home(key);
  while (slots_[i].key != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{key, tag};
}

void KeywordTable::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  // The size stays a power of two, so mask_ wraps probes and the rehashed homes use the new shift.
  slots_.assign(old.size() * 2, Slot{});
  mask_ = slots_.size() - 1;
  --shift_;
  for (const Slot& slot : old) {
    if (slot.key != 0) PlaceWithoutCheck(slot.key, slot.tag);
  }
}

void KeywordTable::Insert(std::string_view keyword, uint32_t tag) {
  // An empty or oversize keyword changes nothing, not even the counts.
  if (keyword.empty() || keyword.size() > kMaxKeywordSize) return;
  ++size_;
  ++bySize_[keyword.size()];
  if (keyword.size() == 1) {
    // A tag of 0 here would read as absent to Find and Scan.
    singleBytes_[static_cast<unsigned char>(keyword[0])] = tag;
    return;
  }
  // Load factor at most one half keeps the probe sequences short.
  if ((hashed_ + 1) * 2 > slots_.size()) Grow();
  const uint64_t key = Key(keyword);
  PlaceWithoutCheck(key, tag);
  ++hashed_;
  // With 4096 bits, the 129th key needs 4128 bits, and the rebuild raises the filter to 8192 bits.
  if (hashed_ * kFilterBitsPerKey > filter_.size() * 64) {
    RebuildFilter();
  } else {
    const size_t bit = FilterBit(key);
    filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
}

void KeywordTable::Erase(std::string_view keyword) {
  if (keyword.empty() || keyword.size() > kMaxKeywordSize) return;
  if (keyword.size() == 1) {
    uint32_t& slot = singleBytes_[static_cast<unsigned char>(keyword[0])];
    if (slot == 0) return;
    slot = 0;
    --size_;
    --bySize_[1];
    return;
  }
  const uint64_t key = Key(keyword);
  size_t i = Home(key);
  while (slots_[i].key != key) {
    // An absent keyword returns before any count changes.
    if (slots_[i].key == 0) return;
    i = (i + 1) & mask_;
  }
  // Backward-shift deletion: pull later members of the probe run into the
  // hole so that lookups never need tombstones.
  size_t hole = i;
  for (size_t j = (hole + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
    const size_t home = Home(slots_[j].key);
    // Move slots_[j] into the hole unless its home lies cyclically in (hole, j].
    const bool homeBetween = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!homeBetween) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{};
  --hashed_;
  --size_;
  --bySize_[keyword.size()];
  // The erased key's filter bit stays set. A rebuild clears such bits once they outnumber the live
  // hashed keys by more than 64.
  if (++staleFilterKeys_ > hashed_ + 64) RebuildFilter();
}

uint32_t KeywordTable::Find(std::string_view keyword) const {
  if (keyword.empty() || keyword.size() > kMaxKeywordSize) return 0;
  if (keyword.size() == 1) return singleBytes_[static_cast<unsigned char>(keyword[0])];
  // Lookup may stop at the first free slot because deletion leaves no tombstones.
  return Lookup(Key(keyword));
}

size_t KeywordTable::MemoryBytes() const {
  // This counts vector capacity, not size, and the one-byte array is inside sizeof.
  return sizeof(*this) + slots_.capacity() * sizeof(Slot) + filter_.capacity() * sizeof(uint64_t);
}

}  // namespace sigspam
