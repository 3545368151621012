#include "definitions/keyword_index.h"

#include <algorithm>

namespace sigspam {

KeywordEntry* KeywordIndex::Find(std::string_view keyword) const {
  if (keyword.empty()) return empty_;
  return bySlot_[table_.Find(keyword)];
}

KeywordEntry* KeywordIndex::Create(std::string_view keyword) {
  auto entry = std::make_unique<KeywordEntry>();
  entry->keyword.assign(keyword.substr(0, KeywordTable::kMaxKeywordSize));
  entry->index.sequence = nextSequence_++;
  entry->index.position = order_.size();
  if (!freePresenceSlots_.empty()) {
    entry->index.presenceSlot = freePresenceSlots_.back();
    freePresenceSlots_.pop_back();
  } else {
    entry->index.presenceSlot = static_cast<uint32_t>(presence_.size());
    presence_.push_back(0);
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
  presence_[entry->index.presenceSlot] = 0;
  bySlot_[entry->index.presenceSlot] = nullptr;
  freePresenceSlots_.push_back(entry->index.presenceSlot);
  order_[entry->index.position].reset();
  --live_;
  CompactIfSparse();
}

void KeywordIndex::CompactIfSparse() {
  if (order_.size() < 64 || live_ * 2 > order_.size()) return;
  size_t kept = 0;
  for (std::unique_ptr<KeywordEntry>& entry : order_) {
    if (!entry) continue;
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
  presence_.assign(1, 1);
  bySlot_.assign(1, nullptr);
  freePresenceSlots_.clear();
  lastPresent_.clear();
}

void KeywordIndex::CollectOccurring(std::string_view text, uint64_t stamp,
                                    std::vector<KeywordEntry*>* out) {
  if (empty_ != nullptr) {
    empty_->index.mark = stamp;
    out->push_back(empty_);
  }
  table_.Scan(text, [&](uint32_t slot) {
    KeywordEntry* entry = bySlot_[slot];
    if (entry->index.mark != stamp) {
      entry->index.mark = stamp;
      out->push_back(entry);
    }
    return true;
  });
}

void KeywordIndex::MarkPresent(std::string_view text, std::vector<KeywordEntry*>* present) {
  // Only the entries marked by the last pass can hold a true flag (entries
  // start false), so only those are cleared: the others stay untouched,
  // which spares a cache miss per keyword.
  for (const uint32_t slot : lastPresent_) {
    presence_[slot] = 0;
    if (KeywordEntry* entry = bySlot_[slot]) entry->present = false;
  }
  lastPresent_.clear();
  uint8_t* const presence = presence_.data();  // not resized by a pass
  auto mark = [&](uint32_t slot) {
    presence[slot] = 1;
    lastPresent_.push_back(slot);
    KeywordEntry* entry = bySlot_[slot];
    entry->present = true;
    present->push_back(entry);
  };
  if (empty_ != nullptr) mark(empty_->index.presenceSlot);
  size_t remaining = table_.size();
  if (remaining == 0) return;
  table_.Scan(text, [&](uint32_t slot) {
    // The dense presence bytes, not the entries, tell a repeated keyword.
    if (presence[slot]) return true;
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
    bytes += sizeof(KeywordEntry) + entry.index.anchored.capacity() * sizeof(AnchoredDefinition);
  });
  return bytes;
}

}  // namespace sigspam
