// DefinitionTable: the definition records of the store, keyed by record ID,
// laid out for a million of them.
//
// - Records live in fixed-size blocks and are numbered by slot; a removed
//   record's slot is reused. Records never move, so pointers to them stay
//   valid until they are removed.
// - An open-addressing hash table maps an ID to its slot (8 bytes an entry).
// - Each signature is one exact allocation; the record holds a view of it.
// - Date texts are interned: the few distinct dates of a store are kept once
//   each, with a count of the records using them.
//
// Walks in ascending ID order sort the live IDs first (a few tens of
// milliseconds at a million records); walks whose order does not matter
// go by slot.
//
// Not thread-safe: the store's owner serialises changes; const members may
// run at once.
#ifndef SIGSPAM_DEFINITIONS_DEFINITION_TABLE_H_
#define SIGSPAM_DEFINITIONS_DEFINITION_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "definitions/definition_types.h"

namespace sigspam {

class DefinitionTable {
 public:
  DefinitionTable();
  ~DefinitionTable();
  DefinitionTable(const DefinitionTable&) = delete;
  DefinitionTable& operator=(const DefinitionTable&) = delete;

  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // The record with `id`, or null.
  DefinitionRecord* Find(int32_t id) const;

  // Creates the record for `id` (not stored yet) with copies of
  // `signature` (its ASCII letters lowered when `lowerAscii`) and
  // `dateText`, and every other field at its default; its index.slot is
  // set. Returns it.
  DefinitionRecord* Insert(int32_t id, std::string_view signature, std::string_view dateText,
                           bool lowerAscii = false);

  // Removes the record and releases its texts and slot.
  void Erase(DefinitionRecord* record);

  // Slots run from 0 to slotLimit() - 1; RecordAt gives the live record
  // of a slot, or null.
  uint32_t slotLimit() const { return slotLimit_; }
  DefinitionRecord* RecordAt(uint32_t slot) const {
    if (slot >= slotLimit_) return nullptr;
    DefinitionRecord* record = &blocks_[slot >> kBlockBits][slot & (kBlockSize - 1)];
    return record->index.live ? record : nullptr;
  }

  // Asks the processor to start loading the record of `slot` (live or
  // not, below slotLimit()) without waiting for it, so that a walk over
  // scattered slots can overlap the loads of the next few records.
  void PrefetchSlot(uint32_t slot) const {
    if (slot >= slotLimit_) return;
    const DefinitionRecord* record = &blocks_[slot >> kBlockBits][slot & (kBlockSize - 1)];
    __builtin_prefetch(record);
    __builtin_prefetch(reinterpret_cast<const char*>(record) + sizeof(DefinitionRecord) - 1);
  }

  // Calls visit(DefinitionRecord&) for every record, in slot order.
  template <typename Visit>
  void ForEachBySlot(Visit&& visit) const {
    for (uint32_t slot = 0; slot < slotLimit_; ++slot) {
      if (DefinitionRecord* record = RecordAt(slot)) visit(*record);
    }
  }

  // Calls visit(DefinitionRecord&) for every record, in ascending ID order.
  template <typename Visit>
  void ForEachInIdOrder(Visit&& visit) const {
    std::vector<uint64_t> order;
    order.reserve(live_);
    ForEachBySlot([&](const DefinitionRecord& record) {
      // The ID biased to unsigned order in the high half, the slot below.
      const uint64_t key = static_cast<uint32_t>(record.id) ^ 0x80000000u;
      order.push_back((key << 32) | record.index.slot);
    });
    std::sort(order.begin(), order.end());
    for (const uint64_t entry : order) visit(*RecordAt(static_cast<uint32_t>(entry)));
  }

  // Heap bytes of the records, the ID table and the texts.
  size_t MemoryBytes() const;

 private:
  static constexpr int kBlockBits = 12;
  static constexpr uint32_t kBlockSize = uint32_t{1} << kBlockBits;

  struct IdSlot {
    int32_t id;
    uint32_t slot;  // record slot + 1; 0: free
  };

  size_t Home(int32_t id) const {
    return static_cast<size_t>((static_cast<uint32_t>(id) * 0x9E3779B97F4A7C15ull) >> idShift_);
  }
  void PlaceId(int32_t id, uint32_t slot);
  void EraseId(int32_t id);
  void GrowIds();
  const std::string* InternDate(std::string_view dateText);
  void ReleaseDate(const std::string* dateText);

  std::vector<std::unique_ptr<DefinitionRecord[]>> blocks_;
  uint32_t slotLimit_ = 0;  // slots ever used
  std::vector<uint32_t> freeSlots_;
  size_t live_ = 0;

  std::vector<IdSlot> ids_;  // linear probing, load at most 3/4
  size_t idMask_ = 0;
  int idShift_ = 64;

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Interned date texts with the number of records using each.
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> dates_;
  size_t signatureBytes_ = 0;
};

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_DEFINITION_TABLE_H_
