#include "definitions/definition_store.h"

#include <algorithm>
#include <ctime>

#include "api/engine_locks.h"
#include "api/engine_state.h"
#include "api/log.h"
#include "definitions/signature.h"
#include "platform/clock.h"

namespace sigspam {

// How the store stays fast at a few hundred thousand definitions while
// keeping the keyword rules exact:
//
// - Linking a new definition to the existing keywords looks up every
//   substring of 1 to 4 bytes of its signature in the keyword index's hash
//   table, instead of searching each keyword in the signature.
// - Linking a new keyword to the stored definitions asks the signature
//   filter for the definitions that may contain it and confirms each by a
//   search, instead of searching every stored signature. (Keywords shorter
//   than 4 bytes, which only come from very short first fragments, fall
//   back to searching every signature; the empty keyword links everything.)
// - Each matchable definition is listed under one of its keywords, the one
//   with the fewest definitions when it was linked (its anchor), together
//   with its ID and up to three more of its keywords as inline checks. The
//   matcher only looks at the definitions anchored under keywords present
//   in the text, and reads a record only when its inline checks pass: any
//   other definition fails the keyword condition anyway.
//   A matchable definition always has a keyword (it has a first fragment,
//   so it either contains an existing keyword or creates one); only
//   Unlink and ReleaseKeywords leave matchable definitions without one,
//   and those go to unanchored_, which the matcher always looks at.

const DefinitionRecord* DefinitionStore::Find(int32_t id) const { return FindMutable(id); }

DefinitionRecord* DefinitionStore::FindMutable(int32_t id) const {
  const auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second.get();
}

uint32_t DefinitionStore::AllocateSlot(DefinitionRecord* record) {
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
    slots_[slot] = record;
  } else {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.push_back(record);
  }
  record->index.slot = slot;
  filter_.Insert(slot, record->signature);
  return slot;
}

void DefinitionStore::Link(DefinitionRecord* record, KeywordEntry* entry) {
  entry->definitions.push_back(record);
  record->keywordFlags.push_back(entry);
}

std::vector<AnchoredDefinition>& DefinitionStore::AnchorList(const DefinitionRecord& record) {
  return record.index.anchor != nullptr ? record.index.anchor->index.anchored : unanchored_;
}

// The inline checks: the presence slots of the (up to three) linked
// keywords other than the anchor with the fewest definitions, which are
// the likeliest to be missing from a text.
void DefinitionStore::FillChecks(const DefinitionRecord& record,
                                 AnchoredDefinition* anchored) const {
  const KeywordEntry* best[3] = {nullptr, nullptr, nullptr};
  for (const KeywordEntry* entry : record.keywordFlags) {
    if (entry == record.index.anchor) continue;
    const KeywordEntry* candidate = entry;
    for (const KeywordEntry*& slot : best) {
      if (slot == nullptr || candidate->definitions.size() < slot->definitions.size()) {
        std::swap(slot, candidate);
        if (candidate == nullptr) break;
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    anchored->checks[i] = best[i] != nullptr ? best[i]->index.presenceSlot : 0;
  }
}

// Puts `entry` in place of the check with the most definitions (or an
// unused one) when `entry` has fewer.
void DefinitionStore::TakeAsCheckIfRarer(const KeywordEntry* entry,
                                         AnchoredDefinition* anchored) const {
  int weakest = -1;
  size_t weakestSize = 0;
  for (int i = 0; i < 3; ++i) {
    if (anchored->checks[i] == 0) {
      weakest = i;
      break;
    }
    const size_t size = keywords_.EntryAtSlot(anchored->checks[i])->definitions.size();
    if (weakest < 0 || size > weakestSize) {
      weakest = i;
      weakestSize = size;
    }
  }
  if (anchored->checks[weakest] == 0 || entry->definitions.size() < weakestSize) {
    anchored->checks[weakest] = entry->index.presenceSlot;
  }
}

void DefinitionStore::Anchor(DefinitionRecord* record, KeywordEntry* entry) {
  Unanchor(record);
  if (!record->index.canMatch) return;
  record->index.anchor = entry;
  std::vector<AnchoredDefinition>& list = AnchorList(*record);
  record->index.anchorPosition = static_cast<uint32_t>(list.size());
  record->index.anchored = true;
  AnchoredDefinition anchored;
  anchored.record = record;
  anchored.id = record->id;
  FillChecks(*record, &anchored);
  list.push_back(anchored);
}

void DefinitionStore::Unanchor(DefinitionRecord* record) {
  if (!record->index.anchored) return;
  std::vector<AnchoredDefinition>& list = AnchorList(*record);
  const uint32_t position = record->index.anchorPosition;
  list[position] = list.back();
  list[position].record->index.anchorPosition = position;
  list.pop_back();
  record->index.anchored = false;
  record->index.anchor = nullptr;
}

KeywordEntry* DefinitionStore::RarestKeywordOf(const DefinitionRecord& record) const {
  KeywordEntry* rarest = nullptr;
  for (KeywordEntry* entry : record.keywordFlags) {
    if (rarest == nullptr || entry->definitions.size() < rarest->definitions.size()) {
      rarest = entry;
    }
  }
  return rarest;
}

int DefinitionStore::Add(double issuedAt, int32_t id, std::string_view signature,
                         int32_t attribute1, int32_t attribute2, std::string_view dateText,
                         int64_t now) {
  const double cutoff = static_cast<double>(now - kDefinitionMaxAgeSeconds);
  if (issuedAt == -1 || issuedAt <= cutoff) return 0;
  if (table_.contains(id)) return 0;

  auto owned = std::make_unique<DefinitionRecord>();
  DefinitionRecord* record = owned.get();
  record->issuedAt = issuedAt;
  record->id = id;
  record->signature = LowerAscii(signature);
  record->attribute1 = attribute1;
  record->attribute2 = attribute2;
  record->dateText.assign(dateText);
  record->index.canMatch = SignatureCanMatch(record->signature);
  table_.emplace(id, std::move(owned));
  count_.store(static_cast<int32_t>(table_.size()), std::memory_order_relaxed);
  AllocateSlot(record);

  // Link the keywords the signature contains, in index order.
  std::vector<KeywordEntry*> found;
  keywords_.CollectOccurring(record->signature, ++stamp_, &found);
  std::sort(found.begin(), found.end(), [](const KeywordEntry* a, const KeywordEntry* b) {
    return a->index.sequence < b->index.sequence;
  });
  for (KeywordEntry* entry : found) Link(record, entry);

  if (found.empty()) {
    if (const auto keyword = FirstFragmentKeyword(record->signature)) {
      LinkEveryContaining(keywords_.Create(*keyword));
    }
  }
  Anchor(record, RarestKeywordOf(*record));
  return 1;
}

void DefinitionStore::LinkEveryContaining(KeywordEntry* entry) {
  const std::string& keyword = entry->keyword;
  auto consider = [&](DefinitionRecord* record) {
    if (record != nullptr && record->signature.find(keyword) != std::string::npos) {
      Link(record, entry);
    }
  };
  if (keyword.size() == SignatureFilter::kGramSize) {
    filter_.ForEachCandidate(keyword, [&](uint32_t slot) { consider(slots_[slot]); });
  } else {
    for (DefinitionRecord* record : slots_) consider(record);
  }
  // Definitions already anchored under a keyword with more definitions
  // (or under none) are found more rarely under the new one; the others
  // may take it as an inline check.
  const size_t size = entry->definitions.size();
  for (DefinitionRecord* record : entry->definitions) {
    if (!record->index.anchored) continue;  // not matchable, or the definition being added
    const KeywordEntry* anchor = record->index.anchor;
    if (anchor == nullptr || size < anchor->definitions.size()) {
      Anchor(record, entry);
    } else {
      TakeAsCheckIfRarer(entry, &AnchorList(*record)[record->index.anchorPosition]);
    }
  }
}

void DefinitionStore::UnlinkAll(std::span<DefinitionRecord* const> records) {
  const uint64_t stamp = ++stamp_;
  std::vector<KeywordEntry*> affected;
  for (DefinitionRecord* record : records) {
    record->index.mark = stamp;
    Unanchor(record);
    for (KeywordEntry* entry : record->keywordFlags) {
      if (entry->index.mark != stamp) {
        entry->index.mark = stamp;
        affected.push_back(entry);
      }
    }
    record->keywordFlags.clear();
  }
  // One pass over each affected entry removes all the leaving definitions.
  for (KeywordEntry* entry : affected) {
    std::erase_if(entry->definitions,
                  [stamp](const DefinitionRecord* record) { return record->index.mark == stamp; });
    if (entry->definitions.empty()) keywords_.Destroy(entry);
  }
}

void DefinitionStore::Unlink(int32_t id) {
  DefinitionRecord* record = FindMutable(id);
  if (record == nullptr) return;
  DefinitionRecord* const records[] = {record};
  UnlinkAll(records);
  Anchor(record, nullptr);
}

void DefinitionStore::Destroy(DefinitionRecord* record) {
  Unanchor(record);
  filter_.Clear(record->index.slot);
  slots_[record->index.slot] = nullptr;
  freeSlots_.push_back(record->index.slot);
  table_.erase(record->id);
  count_.store(static_cast<int32_t>(table_.size()), std::memory_order_relaxed);
}

bool DefinitionStore::Remove(int32_t id) {
  DefinitionRecord* record = FindMutable(id);
  if (record == nullptr) return false;
  DefinitionRecord* const records[] = {record};
  UnlinkAll(records);
  Destroy(record);
  return true;
}

int DefinitionStore::RemoveOlderThan(int64_t cutoff, uint32_t* unlinkMs) {
  std::vector<DefinitionRecord*> old;
  for (const auto& [id, record] : table_) {
    if (record->issuedAt != -1 && static_cast<double>(cutoff) >= record->issuedAt) {
      old.push_back(record.get());
    }
  }
  const uint32_t start = TickCountMs();
  UnlinkAll(old);
  if (unlinkMs != nullptr) *unlinkMs = TickCountMs() - start;
  for (DefinitionRecord* record : old) Destroy(record);
  return static_cast<int>(old.size());
}

void DefinitionStore::ReleaseKeywords() {
  keywords_.Clear();
  unanchored_.clear();
  for (const auto& [id, record] : table_) {
    record->keywordFlags.clear();
    record->index.anchored = false;
    record->index.anchor = nullptr;
    Anchor(record.get(), nullptr);
  }
}

size_t DefinitionStore::IndexMemoryBytes() const {
  size_t bytes = filter_.MemoryBytes() + keywords_.MemoryBytes() +
                 slots_.capacity() * sizeof(DefinitionRecord*) +
                 unanchored_.capacity() * sizeof(AnchoredDefinition);
  for (const auto& [id, record] : table_) {
    bytes += record->keywordFlags.capacity() * sizeof(KeywordEntry*);
  }
  return bytes;
}

DefinitionStore& Definitions() {
  // Never destroyed: worker threads may still reach it while the process
  // exits.
  static DefinitionStore* store = new DefinitionStore();
  return *store;
}

int AddDefinition(double issuedAt, int id, std::string_view signature, int attribute1,
                  int attribute2, std::string_view dateText) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EngineLockGuard guard(EngineLockId::kDefinitions);
  const int added =
      Definitions().Add(issuedAt, id, signature, attribute1, attribute2, dateText, now);
  if (added) Engine().definitionsChanged.store(true);
  return added;
}

const DefinitionRecord* FindDefinition(int id) { return Definitions().Find(id); }

int RemoveDefinitionByID(int id) {
  EngineLockGuard guard(EngineLockId::kDefinitions);
  Definitions().Remove(id);
  Engine().definitionsChanged.store(true);
  return 1;
}

int RemoveOldDefinitions(int cutoff) {
  EngineLockGuard guard(EngineLockId::kDefinitions);
  uint32_t unlinkMs = 0;
  const int removed = Definitions().RemoveOlderThan(cutoff, &unlinkMs);
  WriteLogFormat("RemoveOldDefinitions time = %d", static_cast<int>(unlinkMs));
  return removed;
}

void UnlinkDefinition(int id) { Definitions().Unlink(id); }

void ForEachDefinition(const std::function<void(const DefinitionRecord&)>& visit) {
  EngineLockGuard guard(EngineLockId::kDefinitions);
  Definitions().ForEach(visit);
}

int GetDefinitionCount() { return Definitions().count(); }

void ReleaseKeywordIndex() {
  EngineLockGuard guard(EngineLockId::kDefinitions);
  Definitions().ReleaseKeywords();
}

}  // namespace sigspam
