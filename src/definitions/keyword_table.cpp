#include "definitions/keyword_table.h"

#include <algorithm>

namespace sigspam {
namespace {

constexpr size_t kInitialSlots = 64;

uint32_t Pack(std::string_view keyword) {
  uint32_t packed = 0;
  for (size_t i = 0; i < keyword.size(); ++i) {
    packed |= uint32_t{static_cast<unsigned char>(keyword[i])} << (8 * i);
  }
  return packed;
}

}  // namespace

KeywordTable::KeywordTable() : prefixCounts_(65536, 0) { Clear(); }

uint64_t KeywordTable::Key(std::string_view keyword) { return Key(keyword.size(), Pack(keyword)); }

void KeywordTable::Clear() {
  singleBytes_.fill(nullptr);
  slots_.assign(kInitialSlots, Slot{});
  mask_ = kInitialSlots - 1;
  shift_ = 64 - 6;
  hashed_ = 0;
  size_ = 0;
  bySize_.fill(0);
  std::fill(prefixCounts_.begin(), prefixCounts_.end(), 0);
  prefixBits_.fill(0);
}

void KeywordTable::CountPrefix(std::string_view keyword, int delta) {
  const uint32_t pair = Pack(keyword.substr(0, 2));
  uint32_t& count = prefixCounts_[pair];
  count += delta;
  if (count != 0) {
    prefixBits_[pair >> 6] |= uint64_t{1} << (pair & 63);
  } else {
    prefixBits_[pair >> 6] &= ~(uint64_t{1} << (pair & 63));
  }
}

void KeywordTable::PlaceWithoutCheck(uint64_t key, KeywordEntry* entry) {
  size_t i = Home(key);
  while (slots_[i].key != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{key, entry};
}

void KeywordTable::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, Slot{});
  mask_ = slots_.size() - 1;
  --shift_;
  for (const Slot& slot : old) {
    if (slot.key != 0) PlaceWithoutCheck(slot.key, slot.entry);
  }
}

void KeywordTable::Insert(std::string_view keyword, KeywordEntry* entry) {
  if (keyword.empty() || keyword.size() > kMaxKeywordSize) return;
  ++size_;
  ++bySize_[keyword.size()];
  if (keyword.size() == 1) {
    singleBytes_[static_cast<unsigned char>(keyword[0])] = entry;
    return;
  }
  // Load factor at most one half keeps the probe sequences short.
  if ((hashed_ + 1) * 2 > slots_.size()) Grow();
  PlaceWithoutCheck(Key(keyword), entry);
  ++hashed_;
  CountPrefix(keyword, +1);
}

void KeywordTable::Erase(std::string_view keyword) {
  if (keyword.empty() || keyword.size() > kMaxKeywordSize) return;
  if (keyword.size() == 1) {
    KeywordEntry*& slot = singleBytes_[static_cast<unsigned char>(keyword[0])];
    if (slot == nullptr) return;
    slot = nullptr;
    --size_;
    --bySize_[1];
    return;
  }
  const uint64_t key = Key(keyword);
  size_t i = Home(key);
  while (slots_[i].key != key) {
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
  CountPrefix(keyword, -1);
}

KeywordEntry* KeywordTable::Find(std::string_view keyword) const {
  if (keyword.empty() || keyword.size() > kMaxKeywordSize) return nullptr;
  if (keyword.size() == 1) return singleBytes_[static_cast<unsigned char>(keyword[0])];
  return Lookup(Key(keyword));
}

size_t KeywordTable::MemoryBytes() const {
  return sizeof(*this) + slots_.capacity() * sizeof(Slot) +
         prefixCounts_.capacity() * sizeof(uint32_t);
}

}  // namespace sigspam
