/*
 * Keeps the keyword entries and finds which of them occur in a text. order_ owns each entry at its
 * position; a dense presence slot numbers it for bySlot_ and for KeywordPresence bytes, and table_
 * maps each non-empty keyword to that slot, while the empty keyword lives apart in empty_. Create
 * takes a freed or new slot. Destroy frees the slot and leaves a null hole in order_, which
 * CompactIfSparse later squeezes out. Both scans go from text to table_ slot to bySlot_ entry:
 * CollectOccurring drops repeats by a caller's stamp, and MarkPresent by presence bytes.
 */
#include "definitions/keyword_index.h"

#include <algorithm>

namespace sigspam {

KeywordEntry* KeywordIndex::Find(std::string_view keyword) const {
  // The empty keyword is never put in table_, so it is answered from empty_.
  if (keyword.empty()) return empty_;
  return bySlot_[table_.Find(keyword)];
}

KeywordEntry* KeywordIndex::Create(std::string_view keyword) {
  auto entry = std::make_unique<KeywordEntry>();
  // Keywords longer than KeywordTable::kMaxKeywordSize are stored cut to that size.
  entry->keyword.assign(keyword.substr(0, KeywordTable::kMaxKeywordSize));
  entry->index.sequence = nextSequence_++;
  entry->index.position = order_.size();
  // Freed slots are reused first, so bySlot_ grows only when none is left.
  if (!freePresenceSlots_.empty()) {
    entry->index.presenceSlot = freePresenceSlots_.back();
    freePresenceSlots_.pop_back();
  } else {
    entry->index.presenceSlot = static_cast<uint32_t>(bySlot_.size());
    bySlot_.push_back(nullptr);
  }
  KeywordEntry* raw = entry.get();
  bySlot_[raw->index.presenceSlot] = raw;
  if (raw->keyword.empty()) {
    empty_ = raw;
  } else {
    table_.Insert(raw->keyword, raw->index.presenceSlot);
  }
  order_.push_back(std::move(entry));
  ++live_;
  return raw;
}

void KeywordIndex::Destroy(KeywordEntry* entry) {
  if (entry == nullptr) return;
  if (entry == empty_) {
    empty_ = nullptr;
  } else {
    table_.Erase(entry->keyword);
  }
  bySlot_[entry->index.presenceSlot] = nullptr;
  freePresenceSlots_.push_back(entry->index.presenceSlot);
  // The entry is freed but its place stays as a null hole, so the other entries' positions stay
  // valid until compaction.
  order_[entry->index.position].reset();
  --live_;
  CompactIfSparse();
}

void KeywordIndex::CompactIfSparse() {
  // Example: with 64 places and 32 live, 32*2 is not above 64, so compaction runs; with 33 live it
  // does not.
  if (order_.size() < 64 || live_ * 2 > order_.size()) return;
  size_t kept = 0;
  for (std::unique_ptr<KeywordEntry>& entry : order_) {
    if (!entry) continue;
    // Positions are renumbered in the old order, so live entries keep their relative order.
    entry->index.position = kept;
    order_[kept++] = std::move(entry);
  }
  order_.resize(kept);
}

void KeywordIndex::Clear() {
  order_.clear();
  live_ = 0;
  table_.Clear();
  empty_ = nullptr;
  // Slot 0 stays null, and with the free list cleared, new slots start at 1.
  bySlot_.assign(1, nullptr);
  freePresenceSlots_.clear();
}

void KeywordIndex::CollectOccurring(std::string_view text, uint64_t stamp,
                                    std::vector<KeywordEntry*>* out) {
  // The empty keyword occurs in every text, so it is always collected.
  if (empty_ != nullptr) {
    empty_->index.mark = stamp;
    out->push_back(empty_);
  }
  table_.Scan(text, [&](uint32_t slot) {
    KeywordEntry* entry = bySlot_[slot];
    // An entry already holding this stamp was collected earlier in this pass. A keyword found
    // several times is therefore appended once, provided each pass uses a stamp that no entry
    // holds yet.
    if (entry->index.mark != stamp) {
      entry->index.mark = stamp;
      out->push_back(entry);
    }
    return true;
  });
}

void KeywordIndex::MarkPresent(std::string_view text, KeywordPresence* presence) const {
  // Only the slots marked by the caller's last pass can hold a 1 (bytes
  // start 0), so only those are cleared: the others stay untouched, which
  // spares a cache miss per keyword.
  std::vector<uint8_t>& bytes = presence->bytes_;
  std::vector<uint32_t>& found = presence->slots_;
  for (const uint32_t slot : found) bytes[slot] = 0;
  found.clear();
  // Covers slots added since the caller's last pass; the new bytes start at 0.
  if (bytes.size() < bySlot_.size()) bytes.resize(bySlot_.size(), 0);
  uint8_t* const marks = bytes.data();  // not resized by a pass
  auto mark = [&](uint32_t slot) {
    marks[slot] = 1;
    found.push_back(slot);
  };
  if (empty_ != nullptr) mark(empty_->index.presenceSlot);
  // Counts only the keywords in table_; the empty keyword, marked above, is not among them.
  size_t remaining = table_.size();
  if (remaining == 0) return;
  table_.Scan(text, [&](uint32_t slot) {
    // The dense presence bytes, not the entries, tell a repeated keyword.
    if (marks[slot]) return true;
    mark(slot);
    // Once every keyword has been seen the rest of the text cannot change
    // a flag.
    return --remaining != 0;
  });
}

size_t KeywordIndex::MemoryBytes() const {
  size_t bytes = sizeof(*this) + table_.MemoryBytes() +
                 order_.capacity() * sizeof(std::unique_ptr<KeywordEntry>);
  ForEach([&](const KeywordEntry& entry) {
    // Each live entry's anchored definitions count at their vector's capacity.
    bytes += sizeof(KeywordEntry) + entry.index.anchored.capacity() * sizeof(AnchoredDefinition);
  });
  return bytes;
}

}  // namespace sigspam
