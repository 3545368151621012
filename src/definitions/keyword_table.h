// KeywordTable: finds, in one pass over a text, every occurrence of a set
// of keywords of 1 to 4 bytes.
//
// Each text position is looked up once per keyword length in an
// open-addressing hash table keyed by the packed bytes, so a pass costs
// O(text length) whatever the number of keywords; a bitmap of the
// keywords' first two bytes lets most positions skip the hash lookups. The
// empty keyword is not kept here (it occurs everywhere; the caller handles
// it).
//
// Not thread-safe: the owner serialises access (the definitions lock).
#ifndef SIGSPAM_DEFINITIONS_KEYWORD_TABLE_H_
#define SIGSPAM_DEFINITIONS_KEYWORD_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sigspam {

struct KeywordEntry;

class KeywordTable {
 public:
  static constexpr size_t kMaxKeywordSize = 4;

  KeywordTable();

  // Adds `keyword` (1 to 4 bytes, not yet in the table) with its entry.
  void Insert(std::string_view keyword, KeywordEntry* entry);

  // Removes `keyword`; no effect if it is absent.
  void Erase(std::string_view keyword);

  // The entry of `keyword`, or null.
  KeywordEntry* Find(std::string_view keyword) const;

  size_t size() const { return size_; }
  void Clear();

  // Calls onHit(KeywordEntry*) for each occurrence of each keyword in
  // `text`, position by position, shorter keywords first at a position.
  // Stops early when onHit returns false.
  template <typename OnHit>
  void Scan(std::string_view text, OnHit&& onHit) const;

  size_t MemoryBytes() const;

 private:
  struct Slot {
    uint64_t key = 0;  // 0: free (a real key always carries its length)
    KeywordEntry* entry = nullptr;
  };

  static uint64_t Key(std::string_view keyword);
  static uint64_t Key(size_t length, uint32_t packed) {
    return (uint64_t{length} << 32) | packed;
  }
  size_t Home(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  KeywordEntry* Lookup(uint64_t key) const {
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.key == key) return slot.entry;
      if (slot.key == 0) return nullptr;
    }
  }
  bool HasPrefix(uint32_t pair) const { return (prefixBits_[pair >> 6] >> (pair & 63)) & 1; }
  void Grow();
  void PlaceWithoutCheck(uint64_t key, KeywordEntry* entry);
  void CountPrefix(std::string_view keyword, int delta);

  std::array<KeywordEntry*, 256> singleBytes_{};   // keywords of one byte
  std::vector<Slot> slots_;                        // keywords of 2 to 4 bytes
  size_t mask_ = 0;
  int shift_ = 64;
  size_t hashed_ = 0;                              // keywords in slots_
  size_t size_ = 0;                                // all keywords
  std::array<size_t, kMaxKeywordSize + 1> bySize_{};
  // First two bytes of the keywords of 2 to 4 bytes: counts and the bit set
  // that the scan reads.
  std::vector<uint32_t> prefixCounts_;
  std::array<uint64_t, 65536 / 64> prefixBits_{};
};

template <typename OnHit>
void KeywordTable::Scan(std::string_view text, OnHit&& onHit) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const bool single = bySize_[1] != 0;
  const bool two = bySize_[2] != 0;
  const bool three = bySize_[3] != 0;
  const bool four = bySize_[4] != 0;
  const bool multi = hashed_ != 0;
  for (size_t i = 0; i < n; ++i) {
    if (single) {
      if (KeywordEntry* entry = singleBytes_[p[i]]) {
        if (!onHit(entry)) return;
      }
    }
    if (!multi || i + 1 >= n) continue;
    uint32_t packed = uint32_t{p[i]} | (uint32_t{p[i + 1]} << 8);
    if (!HasPrefix(packed)) continue;
    if (two) {
      if (KeywordEntry* entry = Lookup(Key(2, packed))) {
        if (!onHit(entry)) return;
      }
    }
    if (i + 2 >= n) continue;
    packed |= uint32_t{p[i + 2]} << 16;
    if (three) {
      if (KeywordEntry* entry = Lookup(Key(3, packed))) {
        if (!onHit(entry)) return;
      }
    }
    if (i + 3 >= n || !four) continue;
    packed |= uint32_t{p[i + 3]} << 24;
    if (KeywordEntry* entry = Lookup(Key(4, packed))) {
      if (!onHit(entry)) return;
    }
  }
}

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_KEYWORD_TABLE_H_
