// KeywordIndex: the keyword entries of the definition store, in creation
// order, with a one-pass lookup of which keywords occur in a text.
//
// The index owns its entries. The links between entries and definitions
// (definition_types.h) are the store's business; the index only creates,
// finds and destroys entries.
//
// Threading: the const members (lookups and the keyword passes) only read
// the index and may run on several threads at once; the others change it
// and need it to themselves. The store's owner sees to that (the
// definitions lock, shared or exclusive).
#ifndef SIGSPAM_DEFINITIONS_KEYWORD_INDEX_H_
#define SIGSPAM_DEFINITIONS_KEYWORD_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "definitions/definition_types.h"
#include "definitions/keyword_table.h"

namespace sigspam {

// Which keywords of an index occur in one text, as found by
// KeywordIndex::MarkPresent: the caller's own, so that keyword passes over
// the same index run in parallel. Reused from pass to pass, it allocates
// only when the index has grown.
class KeywordPresence {
 public:
  // One byte per presence slot: 1 if the entry holding that slot is
  // present. Slot 0 belongs to no entry and is always 1. Covers every slot
  // of the index that the last pass ran over.
  const uint8_t* bytes() const { return bytes_.data(); }

  // The presence slots found present by the last pass (empty keyword
  // included), in the order found.
  const std::vector<uint32_t>& slots() const { return slots_; }

  // Whether the last pass found `entry` (an entry of that pass's index,
  // unchanged since) present.
  bool Contains(const KeywordEntry& entry) const {
    return entry.index.presenceSlot < bytes_.size() && bytes_[entry.index.presenceSlot] != 0;
  }

 private:
  friend class KeywordIndex;
  std::vector<uint8_t> bytes_{1};
  std::vector<uint32_t> slots_;
};

class KeywordIndex {
 public:
  KeywordIndex() = default;
  KeywordIndex(const KeywordIndex&) = delete;
  KeywordIndex& operator=(const KeywordIndex&) = delete;

  // Number of entries.
  size_t size() const { return live_; }

  // The entry of `keyword`, or null.
  KeywordEntry* Find(std::string_view keyword) const;

  // Appends a new entry for `keyword` (at most 4 bytes, not yet in the
  // index) with no definitions, and returns it.
  KeywordEntry* Create(std::string_view keyword);

  // Removes `entry` from the index and destroys it.
  void Destroy(KeywordEntry* entry);

  // Destroys every entry.
  void Clear();

  // Appends to *out, once each, every entry whose keyword occurs in `text`
  // (the empty keyword always occurs). `stamp` must differ from every stamp
  // used before on this index (it de-duplicates through the entries' marks).
  void CollectOccurring(std::string_view text, uint64_t stamp, std::vector<KeywordEntry*>* out);

  // Calls visit(KeywordEntry*) for every occurrence in `text` of every
  // entry's keyword (the empty keyword's entry first, once), so an entry
  // may come more than once. Writes nothing: readers may call it at once.
  template <typename Visit>
  void ForEachOccurrence(std::string_view text, Visit&& visit) const {
    if (empty_ != nullptr) visit(empty_);
    table_.Scan(text, [&](uint32_t slot) {
      visit(bySlot_[slot]);
      return true;
    });
  }

  // Whether the keyword of any entry occurs in `text` (the empty keyword
  // always does). Writes nothing.
  bool AnyOccurs(std::string_view text) const {
    if (empty_ != nullptr) return true;
    bool found = false;
    table_.Scan(text, [&](uint32_t) {
      found = true;
      return false;
    });
    return found;
  }

  // The creation sequence of the newest entry ever created (0 before the
  // first); sequences only grow, also across Clear.
  uint64_t lastSequence() const { return nextSequence_ - 1; }

  // The matcher's keyword pass: records in *presence, for every entry,
  // whether its keyword occurs in `text` (the empty keyword always does).
  // One pass over the text; writes nothing but *presence. The result stays
  // valid until the next change of the index.
  void MarkPresent(std::string_view text, KeywordPresence* presence) const;

  // Number of presence slots (slot 0 included): every entry's slot is
  // below it.
  size_t presenceSlotCount() const { return bySlot_.size(); }

  // The entry holding presence slot `slot` (not 0), or null.
  KeywordEntry* EntryAtSlot(uint32_t slot) const { return bySlot_[slot]; }

  // Calls visit(KeywordEntry&) for every entry in creation order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const std::unique_ptr<KeywordEntry>& entry : order_) {
      if (entry) visit(*entry);
    }
  }

  size_t MemoryBytes() const;

 private:
  void CompactIfSparse();

  // Creation order; destroyed entries leave a null until the next
  // compaction.
  std::vector<std::unique_ptr<KeywordEntry>> order_;
  size_t live_ = 0;
  uint64_t nextSequence_ = 1;
  KeywordTable table_;             // keywords of 1 to 4 bytes, tagged with their presence slot
  KeywordEntry* empty_ = nullptr;  // the empty keyword's entry, if any
  std::vector<KeywordEntry*> bySlot_{nullptr};  // by presence slot; slot 0 holds none
  std::vector<uint32_t> freePresenceSlots_;
};

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_KEYWORD_INDEX_H_
