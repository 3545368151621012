// KeywordTable: finds, in one pass over a text, every occurrence of a set
// of keywords of 1 to 4 bytes.
//
// Each text position is looked up once per keyword length in an
// open-addressing hash table keyed by the packed bytes, so a pass costs
// O(text length) whatever the number of keywords. A small bitmap filter
// over the hashed keys (a few bits per keyword, so that it stays in the
// first-level cache) lets most positions skip the table. The empty keyword
// is not kept here (it occurs everywhere; the caller handles it).
//
// Threading: the const members (Find, Scan) only read and may run on
// several threads at once; the others change the table and need it to
// themselves. The owner sees to that (the definitions lock, shared or
// exclusive).
#ifndef SIGSPAM_DEFINITIONS_KEYWORD_TABLE_H_
#define SIGSPAM_DEFINITIONS_KEYWORD_TABLE_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace sigspam {

class KeywordTable {
 public:
  static constexpr size_t kMaxKeywordSize = 4;

  KeywordTable();

  // Adds `keyword` (1 to 4 bytes, not yet in the table) with `tag`, a
  // number above 0 chosen by the caller.
  void Insert(std::string_view keyword, uint32_t tag);

  // Removes `keyword`; no effect if it is absent.
  void Erase(std::string_view keyword);

  // The tag of `keyword`, or 0.
  uint32_t Find(std::string_view keyword) const;

  size_t size() const { return size_; }
  void Clear();

  // Calls onHit(uint32_t tag) for each occurrence of each keyword in
  // `text`, position by position, shorter keywords first at a position.
  // Stops early when onHit returns false.
  template <typename OnHit>
  void Scan(std::string_view text, OnHit&& onHit) const;

  size_t MemoryBytes() const;

 private:
  struct Slot {
    uint64_t key = 0;  // 0: free (a real key always carries its length)
    uint32_t tag = 0;
  };

  static constexpr uint64_t kHomeMultiplier = 0x9E3779B97F4A7C15ull;
  static constexpr uint64_t kFilterMultiplier = 0xD6E8FEB86659FD93ull;

  static uint64_t Key(std::string_view keyword);
  static uint64_t Key(size_t length, uint32_t packed) { return (uint64_t{length} << 32) | packed; }
  size_t Home(uint64_t key) const { return static_cast<size_t>((key * kHomeMultiplier) >> shift_); }
  uint32_t Lookup(uint64_t key) const {
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.key == key) return slot.tag;
      if (slot.key == 0) return 0;
    }
  }
  size_t FilterBit(uint64_t key) const {
    return static_cast<size_t>((key * kFilterMultiplier) >> filterShift_);
  }
  bool MayHold(uint64_t key) const {
    const size_t bit = FilterBit(key);
    return (filter_[bit >> 6] >> (bit & 63)) & 1;
  }
  void Grow();
  void PlaceWithoutCheck(uint64_t key, uint32_t tag);
  void RebuildFilter();

  std::array<uint32_t, 256> singleBytes_{};  // tags of the keywords of one byte
  std::vector<Slot> slots_;                  // keywords of 2 to 4 bytes
  size_t mask_ = 0;
  int shift_ = 64;
  size_t hashed_ = 0;  // keywords in slots_
  size_t size_ = 0;    // all keywords
  std::array<size_t, kMaxKeywordSize + 1> bySize_{};
  // One bit per hashed key of slots_. Erased keys leave their bit until the
  // next rebuild; a stale bit only costs a table lookup.
  std::vector<uint64_t> filter_;
  int filterShift_ = 64;
  size_t staleFilterKeys_ = 0;
};

template <typename OnHit>
void KeywordTable::Scan(std::string_view text, OnHit&& onHit) const {
  if (size_ == 0) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const bool single = bySize_[1] != 0;
  const bool two = bySize_[2] != 0;
  const bool three = bySize_[3] != 0;
  const bool four = bySize_[4] != 0;
  // The keywords starting at position i, shortest first, given the bytes
  // from i on packed little-endian into `packed` and how many of them
  // there are (at most 4).
  auto at = [&](size_t i, uint32_t packed, size_t available) {
    if (single) {
      if (const uint32_t tag = singleBytes_[p[i]]) {
        if (!onHit(tag)) return false;
      }
    }
    if (two && available >= 2) {
      const uint64_t key = Key(2, packed & 0xFFFFu);
      if (MayHold(key)) {
        if (const uint32_t tag = Lookup(key)) {
          if (!onHit(tag)) return false;
        }
      }
    }
    if (three && available >= 3) {
      const uint64_t key = Key(3, packed & 0xFFFFFFu);
      if (MayHold(key)) {
        if (const uint32_t tag = Lookup(key)) {
          if (!onHit(tag)) return false;
        }
      }
    }
    if (four && available >= 4) {
      const uint64_t key = Key(4, packed);
      if (MayHold(key)) {
        if (const uint32_t tag = Lookup(key)) {
          if (!onHit(tag)) return false;
        }
      }
    }
    return true;
  };
  auto load = [&](size_t i) {
    uint32_t packed;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&packed, p + i, 4);
    } else {
      packed = uint32_t{p[i]} | (uint32_t{p[i + 1]} << 8) | (uint32_t{p[i + 2]} << 16) |
               (uint32_t{p[i + 3]} << 24);
    }
    return packed;
  };
  size_t i = 0;
  if (four && !single && !two && !three) {
    // The usual index: only keywords of four bytes. The table's fields are
    // copied to locals: onHit is opaque to the compiler, which would
    // otherwise reload them after every call.
    const uint64_t* filter = filter_.data();
    const int filterShift = filterShift_;
    const Slot* slots = slots_.data();
    const size_t mask = mask_;
    const int shift = shift_;
    for (; i + 4 <= n; ++i) {
      const uint64_t key = Key(4, load(i));
      const size_t bit = static_cast<size_t>((key * kFilterMultiplier) >> filterShift);
      if (!((filter[bit >> 6] >> (bit & 63)) & 1)) continue;
      uint32_t tag = 0;
      for (size_t s = static_cast<size_t>((key * kHomeMultiplier) >> shift);; s = (s + 1) & mask) {
        if (slots[s].key == key) {
          tag = slots[s].tag;
          break;
        }
        if (slots[s].key == 0) break;
      }
      if (tag != 0 && !onHit(tag)) return;
    }
  } else {
    for (; i + 4 <= n; ++i) {
      if (!at(i, load(i), 4)) return;
    }
  }
  for (; i < n; ++i) {
    uint32_t packed = 0;
    for (size_t k = i; k < n; ++k) packed |= uint32_t{p[k]} << (8 * (k - i));
    if (!at(i, packed, n - i)) return;
  }
}

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_KEYWORD_TABLE_H_
