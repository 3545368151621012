/*
 * Keeps the definition records in blocks of 4,096, numbered by slot, and reuses the slots of
 * erased records. An open-addressing ID table with linear probing maps each ID to its slot plus
 * one, 0 marking a free entry, and doubles before its load passes 3/4. Each record owns an exact
 * heap copy of its signature, freed on Erase or destruction. Date texts are interned with counts
 * of the records using them.
 */
#include "definitions/definition_table.h"

#include <bit>
#include <cstring>

namespace sigspam {
namespace {

constexpr size_t kInitialIdSlots = 64;

}  // namespace

// Home keeps the top bits of a multiplicative hash: with 64 entries the shift is 58, leaving 6
// bits, so a home of 0 to 63.
DefinitionTable::DefinitionTable()
    : ids_(kInitialIdSlots, IdSlot{0, 0}),
      idMask_(kInitialIdSlots - 1),
      idShift_(64 - std::countr_zero(kInitialIdSlots)) {}

DefinitionTable::~DefinitionTable() {
  ForEachBySlot([](DefinitionRecord& record) { delete[] record.signature.data(); });
}

DefinitionRecord* DefinitionTable::Find(int32_t id) const {
  // The 3/4 load limit leaves a free entry, so the probe always ends.
  for (size_t i = Home(id);; i = (i + 1) & idMask_) {
    const IdSlot& entry = ids_[i];
    if (entry.slot == 0) return nullptr;
    if (entry.id == id) return RecordAt(entry.slot - 1);
  }
}

void DefinitionTable::PlaceId(int32_t id, uint32_t slot) {
  size_t i = Home(id);
  while (ids_[i].slot != 0) i = (i + 1) & idMask_;
  ids_[i] = IdSlot{id, slot + 1};
}

void DefinitionTable::GrowIds() {
  // Doubling adds one hash bit, hence the smaller shift; every ID is re-placed because its home
  // changes.
  std::vector<IdSlot> old(ids_.size() * 2, IdSlot{0, 0});
  old.swap(ids_);
  idMask_ = ids_.size() - 1;
  --idShift_;
  for (const IdSlot& entry : old) {
    if (entry.slot != 0) PlaceId(entry.id, entry.slot - 1);
  }
}

void DefinitionTable::EraseId(int32_t id) {
  size_t i = Home(id);
  // A match counts only in an occupied entry; reaching a free one means the ID is absent and
  // nothing changes.
  while (ids_[i].id != id || ids_[i].slot == 0) {
    if (ids_[i].slot == 0) return;
    i = (i + 1) & idMask_;
  }
  // Backward-shift deletion keeps every probe run unbroken without
  // tombstones.
  size_t hole = i;
  for (size_t j = (hole + 1) & idMask_; ids_[j].slot != 0; j = (j + 1) & idMask_) {
    const size_t home = Home(ids_[j].id);
    // The entry at j may fill the hole only if its home is not in the cyclic range (hole, j]. With
    // hole 5, j 7 and home 6, moving it would break its probe, so it stays.
    const bool homeBetween = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!homeBetween) {
      ids_[hole] = ids_[j];
      hole = j;
    }
  }
  ids_[hole] = IdSlot{0, 0};
}

const std::string* DefinitionTable::InternDate(std::string_view dateText) {
  auto it = dates_.find(dateText);
  if (it == dates_.end()) it = dates_.emplace(std::string(dateText), 0).first;
  ++it->second;
  return &it->first;
}

void DefinitionTable::ReleaseDate(const std::string* dateText) {
  if (dateText == nullptr) return;
  const auto it = dates_.find(*dateText);
  if (it != dates_.end() && --it->second == 0) dates_.erase(it);
}

DefinitionRecord* DefinitionTable::Insert(int32_t id, std::string_view signature,
                                          std::string_view dateText, bool lowerAscii) {
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = slotLimit_;
    if ((slot >> kBlockBits) >= blocks_.size()) {
      blocks_.push_back(std::make_unique<DefinitionRecord[]>(kBlockSize));
    }
    ++slotLimit_;
  }
  // Grows before placing: at 48 live in 64 entries, (48 + 1) * 4 = 196 > 192, so it grows to 128.
  if ((live_ + 1) * 4 > ids_.size() * 3) GrowIds();
  PlaceId(id, slot);
  ++live_;

  DefinitionRecord* record = &blocks_[slot >> kBlockBits][slot & (kBlockSize - 1)];
  *record = DefinitionRecord{};
  record->id = id;
  char* bytes = new char[signature.size() == 0 ? 1 : signature.size()];
  std::memcpy(bytes, signature.data(), signature.size());
  if (lowerAscii) {
    for (size_t i = 0; i < signature.size(); ++i) {
      if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<char>(bytes[i] - 'A' + 'a');
    }
  }
  record->signature = std::string_view(bytes, signature.size());
  signatureBytes_ += signature.size();
  record->date = InternDate(dateText);
  record->index.slot = slot;
  record->index.live = true;
  return record;
}

void DefinitionTable::Erase(DefinitionRecord* record) {
  EraseId(record->id);
  signatureBytes_ -= record->signature.size();
  delete[] record->signature.data();
  ReleaseDate(record->date);
  const uint32_t slot = record->index.slot;
  *record = DefinitionRecord{};
  freeSlots_.push_back(slot);
  --live_;
}

size_t DefinitionTable::MemoryBytes() const {
  size_t bytes = blocks_.size() * kBlockSize * sizeof(DefinitionRecord) +
                 ids_.capacity() * sizeof(IdSlot) + freeSlots_.capacity() * sizeof(uint32_t) +
                 signatureBytes_;
  for (const auto& [text, count] : dates_) bytes += sizeof(text) + text.capacity() + 32;
  return bytes;
}

}  // namespace sigspam
