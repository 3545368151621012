#include "definitions/keyword_index.h"

namespace sigspam {

KeywordEntry* KeywordIndex::Find(std::string_view keyword) const {
  if (keyword.empty()) return empty_;
  return table_.Find(keyword);
}

KeywordEntry* KeywordIndex::Create(std::string_view keyword) {
  auto entry = std::make_unique<KeywordEntry>();
  entry->keyword.assign(keyword.substr(0, KeywordTable::kMaxKeywordSize));
  entry->index.sequence = nextSequence_++;
  entry->index.position = order_.size();
  KeywordEntry* raw = entry.get();
  if (raw->keyword.empty()) {
    empty_ = raw;
  } else {
    table_.Insert(raw->keyword, raw);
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
}

void KeywordIndex::CollectOccurring(std::string_view text, uint64_t stamp,
                                    std::vector<KeywordEntry*>* out) const {
  if (empty_ != nullptr) {
    empty_->index.mark = stamp;
    out->push_back(empty_);
  }
  table_.Scan(text, [&](KeywordEntry* entry) {
    if (entry->index.mark != stamp) {
      entry->index.mark = stamp;
      out->push_back(entry);
    }
    return true;
  });
}

void KeywordIndex::MarkPresent(std::string_view text, std::vector<KeywordEntry*>* present) {
  for (const std::unique_ptr<KeywordEntry>& entry : order_) {
    if (entry) entry->present = false;
  }
  if (empty_ != nullptr) {
    empty_->present = true;
    present->push_back(empty_);
  }
  size_t remaining = table_.size();
  if (remaining == 0) return;
  table_.Scan(text, [&](KeywordEntry* entry) {
    if (entry->present) return true;
    entry->present = true;
    present->push_back(entry);
    // Once every keyword has been seen the rest of the text cannot change
    // a flag.
    return --remaining != 0;
  });
}

size_t KeywordIndex::MemoryBytes() const {
  size_t bytes = sizeof(*this) + table_.MemoryBytes() +
                 order_.capacity() * sizeof(std::unique_ptr<KeywordEntry>);
  ForEach([&](const KeywordEntry& entry) {
    bytes += sizeof(KeywordEntry) + entry.definitions.capacity() * sizeof(DefinitionRecord*) +
             entry.index.anchored.capacity() * sizeof(DefinitionRecord*);
  });
  return bytes;
}

}  // namespace sigspam
