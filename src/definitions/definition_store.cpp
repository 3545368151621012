#include "definitions/definition_store.h"

#include <algorithm>
#include <bit>
#include <ctime>

#include "base/engine_locks.h"
#include "base/log.h"
#include "definitions/keyword_table.h"
#include "definitions/signature.h"
#include "platform/clock.h"

namespace sigspam {
namespace {

// At most this many deferred keywords are looked for all at once through
// the signature filter. More are linked in one scan of every stored
// signature instead: with so many keywords asked together, most stored
// definitions are filter candidates anyway.
constexpr size_t kKeywordsSearchedThroughFilter = 64;

}  // namespace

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
//   back to searching every signature; the empty keyword links
//   everything.) The keywords batches create wait until the download is
//   through (LinkDeferredKeywords) and are then asked for together, in one
//   pass over the filter and the candidates, or, when there are many, in
//   one scan of every signature through a table of just those keywords.
// - Each matchable definition is listed once, where the matcher finds it
//   only for texts that may hold it, together with its ID and up to three
//   of its keywords as inline checks (the matcher reads a record only when
//   its inline checks pass: any other definition fails the keyword
//   condition anyway):
//   - in the gram index (gram_index.h), under a gram of one of its
//     fragments with the window that gram must start in. This is where
//     almost every definition is: any fragment of 8 bytes or more will do.
//   - otherwise under one of its keywords, the one with the fewest
//     definitions when it was linked (its anchor keyword);
//   - otherwise, without keywords (only after Unlink or ReleaseKeywords),
//     in unanchored_, which the matcher always looks at.

const DefinitionRecord* DefinitionStore::Find(int32_t id) const { return FindMutable(id); }

DefinitionRecord* DefinitionStore::FindMutable(int32_t id) const { return table_.Find(id); }

std::vector<const KeywordEntry*> DefinitionStore::LinkedKeywords(
    const DefinitionRecord& record) const {
  std::vector<const KeywordEntry*> linked;
  ForEachLinkedKeyword(record, [&](const KeywordEntry* entry) { linked.push_back(entry); });
  return linked;
}

bool DefinitionStore::LinkedKeywordsPresent(const DefinitionRecord& record,
                                            const uint8_t* presence) const {
  // A keyword occurring twice is simply tested twice.
  bool all = true;
  keywords_.ForEachOccurrence(record.signature, [&](const KeywordEntry* entry) {
    if (all && entry->index.sequence > record.index.linkedAfter) {
      all = presence[entry->index.presenceSlot] != 0;
    }
  });
  return all;
}

std::vector<AnchoredDefinition>& DefinitionStore::KeywordList(const DefinitionRecord& record) {
  KeywordEntry* anchor = record.index.anchorEntry();
  return anchor != nullptr ? anchor->index.anchored : unanchored_;
}

AnchoredDefinition& DefinitionStore::Listed(const DefinitionRecord& record) {
  if (record.index.inGrams) return *grams_.Find(record.index.gram, &record);
  return KeywordList(record)[record.index.anchorPosition];
}

// The inline checks: the presence slots of the (up to three) linked
// keywords other than the anchor with the fewest definitions, which are
// the likeliest to be missing from a text.
void DefinitionStore::FillChecks(const DefinitionRecord& record,
                                 AnchoredDefinition* anchored) const {
  const KeywordEntry* best[3] = {nullptr, nullptr, nullptr};
  ForEachLinkedKeyword(record, [&](const KeywordEntry* entry) {
    if (entry == record.index.anchorEntry()) return;
    const KeywordEntry* candidate = entry;
    for (const KeywordEntry*& slot : best) {
      if (slot == nullptr || candidate->definitionCount < slot->definitionCount) {
        std::swap(slot, candidate);
        if (candidate == nullptr) break;
      }
    }
  });
  for (int i = 0; i < 3; ++i) {
    anchored->checks[i] = best[i] != nullptr ? best[i]->index.presenceSlot : 0;
  }
}

bool DefinitionStore::IsCheck(const AnchoredDefinition& anchored, const KeywordEntry& entry) {
  const uint32_t slot = entry.index.presenceSlot;
  return anchored.checks[0] == slot || anchored.checks[1] == slot || anchored.checks[2] == slot;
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
    const size_t size = keywords_.EntryAtSlot(anchored->checks[i])->definitionCount;
    if (weakest < 0 || size > weakestSize) {
      weakest = i;
      weakestSize = size;
    }
  }
  if (anchored->checks[weakest] == 0 || entry->definitionCount < weakestSize) {
    anchored->checks[weakest] = entry->index.presenceSlot;
  }
}

AnchoredDefinition DefinitionStore::MakeEntry(DefinitionRecord* record) const {
  AnchoredDefinition entry;
  entry.record = record;
  entry.id = record->id;
  FillChecks(*record, &entry);
  return entry;
}

void DefinitionStore::Anchor(DefinitionRecord* record) {
  Unanchor(record);
  if (!record->index.canMatch) return;
  const std::optional<GramIndex::Anchor> gram = grams_.Choose(record->signature);
  if (!gram) {
    AnchorUnderKeyword(record, RarestKeywordOf(*record));
    return;
  }
  AnchoredDefinition entry = MakeEntry(record);
  entry.offset = gram->offset;
  entry.root = static_cast<uint16_t>(gram->root);
  entry.gramOffset = static_cast<uint16_t>(gram->gramOffset);
  grams_.Insert(gram->gram, entry);
  record->index.anchored = true;
  record->index.inGrams = true;
  record->index.gram = gram->gram;
}

void DefinitionStore::AnchorUnderKeyword(DefinitionRecord* record, KeywordEntry* entry) {
  Unanchor(record);
  if (!record->index.canMatch) return;
  record->index.anchor = entry;
  if (entry != nullptr) {
    const uint32_t slot = entry->index.presenceSlot;
    if (anchoredBySlot_.size() <= slot) anchoredBySlot_.resize(slot + 1, 0);
    ++anchoredBySlot_[slot];
  }
  std::vector<AnchoredDefinition>& list = KeywordList(*record);
  record->index.anchorPosition = static_cast<uint32_t>(list.size());
  record->index.anchored = true;
  list.push_back(MakeEntry(record));
}

void DefinitionStore::Unanchor(DefinitionRecord* record) {
  if (!record->index.anchored) return;
  if (record->index.inGrams) {
    grams_.Erase(record->index.gram, record);
  } else {
    std::vector<AnchoredDefinition>& list = KeywordList(*record);
    const uint32_t position = record->index.anchorPosition;
    list[position] = list.back();
    list[position].record->index.anchorPosition = position;
    list.pop_back();
    if (KeywordEntry* anchor = record->index.anchorEntry())
      --anchoredBySlot_[anchor->index.presenceSlot];
  }
  record->index.anchored = false;
  record->index.inGrams = false;
  record->index.gram = 0;  // and so no anchor keyword either
}

// Moves the definitions listed under the given grams, which have become
// more common, each under its now least common gram (often elsewhere).
void DefinitionStore::Reanchor(std::vector<uint64_t>* grams) {
  std::sort(grams->begin(), grams->end());
  grams->erase(std::unique(grams->begin(), grams->end()), grams->end());
  std::vector<DefinitionRecord*> members;
  for (const uint64_t gram : *grams) {
    members.clear();
    grams_.CollectListed(gram, &members);
    for (DefinitionRecord* record : members) Anchor(record);
  }
}

KeywordEntry* DefinitionStore::RarestKeywordOf(const DefinitionRecord& record) const {
  KeywordEntry* rarest = nullptr;
  ForEachLinkedKeyword(record, [&](KeywordEntry* entry) {
    if (rarest == nullptr || entry->definitionCount < rarest->definitionCount) rarest = entry;
  });
  return rarest;
}

int DefinitionStore::Add(double issuedAt, int32_t id, std::string_view signature,
                         int32_t attribute1, int32_t attribute2, std::string_view dateText,
                         int64_t now) {
  const double cutoff = static_cast<double>(now - kDefinitionMaxAgeSeconds);
  if (issuedAt == -1 || issuedAt <= cutoff) return 0;
  if (table_.Find(id) != nullptr) return 0;

  DefinitionRecord* record = Insert(issuedAt, id, signature, attribute1, attribute2, dateText);
  if (record->index.canMatch) {
    std::vector<uint64_t> crossed;
    grams_.Count(record->signature, +1, &crossed);
    if (!crossed.empty()) Reanchor(&crossed);
  }

  // Link the keywords the signature contains.
  std::vector<KeywordEntry*> found;
  keywords_.CollectOccurring(record->signature, ++stamp_, &found);
  for (KeywordEntry* entry : found) ++entry->definitionCount;

  if (found.empty()) {
    if (const auto keyword = FirstFragmentKeyword(record->signature)) {
      LinkEveryContaining(keywords_.Create(*keyword));
    }
  }
  Anchor(record);
  return 1;
}

DefinitionRecord* DefinitionStore::Insert(double issuedAt, int32_t id, std::string_view signature,
                                          int32_t attribute1, int32_t attribute2,
                                          std::string_view dateText) {
  DefinitionRecord* record = table_.Insert(id, signature, dateText, /*lowerAscii=*/true);
  record->issuedAt = issuedAt;
  record->attribute1 = attribute1;
  record->attribute2 = attribute2;
  count_.store(static_cast<int32_t>(table_.size()), std::memory_order_relaxed);
  if (filterComplete_) filter_.Insert(record->index.slot, record->signature);
  record->index.canMatch = SignatureCanMatch(record->signature);
  return record;
}

int DefinitionStore::AddAll(std::span<const NewDefinition> batch, int64_t now,
                            std::vector<uint8_t>* added) {
  added->assign(batch.size(), 0);
  const double cutoff = static_cast<double>(now - kDefinitionMaxAgeSeconds);
  const bool hadDefinitions = !table_.empty();
  // Into an empty store no stored signature is searched for a keyword, so
  // the filter is left for the first search that needs it: the cache file
  // of a million definitions classifies a second or two sooner.
  if (!hadDefinitions) filterComplete_ = false;
  // In batch order, as Add would: refusals, the record, and the keyword
  // a definition creates when it contains none of those created so far.
  std::vector<DefinitionRecord*> fresh;
  fresh.reserve(batch.size());
  std::vector<KeywordEntry*> created;
  for (size_t i = 0; i < batch.size(); ++i) {
    const NewDefinition& definition = batch[i];
    if (definition.issuedAt == -1 || definition.issuedAt <= cutoff) continue;
    if (table_.Find(definition.id) != nullptr) continue;
    DefinitionRecord* record =
        Insert(definition.issuedAt, definition.id, definition.signature, definition.attribute1,
               definition.attribute2, definition.dateText);
    if (!keywords_.AnyOccurs(record->signature)) {
      if (const auto keyword = FirstFragmentKeyword(record->signature)) {
        created.push_back(keywords_.Create(*keyword));
      }
    }
    fresh.push_back(record);
    (*added)[i] = 1;
  }
  // Every keyword a new definition contains was created before the end of
  // the batch, so each is linked now, and counted.
  for (DefinitionRecord* record : fresh) {
    ForEachLinkedKeyword(*record, [](KeywordEntry* entry) { ++entry->definitionCount; });
  }
  // The definitions stored before the batch gain the keywords it created,
  // but not yet (see LinkDeferredKeywords).
  if (hadDefinitions) deferred_.insert(deferred_.end(), created.begin(), created.end());
  // Listed where the matcher finds them, with every gram counted first so
  // that each is listed under its rarest gram at once.
  if (grams_.size() == 0) {
    std::vector<int32_t> ids;
    ids.reserve(fresh.size());
    for (const DefinitionRecord* record : fresh) {
      if (record->index.canMatch) ids.push_back(record->id);
    }
    grams_.PlanShards(std::move(ids));
  }
  grams_.Reserve(grams_.size() + fresh.size());
  for (DefinitionRecord* record : fresh) {
    if (record->index.canMatch) grams_.Count(record->signature, +1, nullptr);
  }
  for (DefinitionRecord* record : fresh) Anchor(record);
  return static_cast<int>(fresh.size());
}

void DefinitionStore::EnsureFilter() {
  if (filterComplete_) return;
  table_.ForEachBySlot(
      [&](const DefinitionRecord& record) { filter_.Insert(record.index.slot, record.signature); });
  filterComplete_ = true;
}

// The stored definitions whose signature contains `keyword`, in slot
// order. A keyword of the filter's gram size is looked up through the
// signature filter; a shorter one needs a scan of every slot.
std::vector<DefinitionRecord*> DefinitionStore::StoredContaining(const std::string& keyword) {
  if (keyword.size() == SignatureFilter::kGramSize) {
    const std::string_view keywords[] = {keyword};
    return std::move(StoredContainingEach(keywords)[0]);
  }
  std::vector<DefinitionRecord*> found;
  for (uint32_t slot = 0; slot < table_.slotLimit(); ++slot) {
    DefinitionRecord* record = table_.RecordAt(slot);
    if (record != nullptr && record->signature.find(keyword) != std::string_view::npos) {
      found.push_back(record);
    }
  }
  return found;
}

// StoredContaining for each of `keywords` (each of the filter's gram
// size, at most 64 of them). One pass over the filter finds the candidates
// of all of them. Most candidates are false, and at a million definitions
// their records and signatures are rarely in the cache: each candidate's
// record and signature are requested some candidates ahead of its search,
// so that the cache misses overlap instead of stalling one after another.
std::vector<std::vector<DefinitionRecord*>> DefinitionStore::StoredContainingEach(
    std::span<const std::string_view> keywords) {
  std::vector<std::vector<DefinitionRecord*>> found(keywords.size());
  if (keywords.empty()) return found;
  EnsureFilter();
  struct Candidate {
    uint32_t slot;
    uint64_t which;  // bit i: may contain keywords[i]
  };
  std::vector<Candidate> candidates;
  const uint32_t slotLimit = table_.slotLimit();
  filter_.ForEachCandidateOfAny(keywords, [&](uint32_t slot, uint64_t which) {
    if (slot < slotLimit) candidates.push_back({slot, which});
  });
  constexpr size_t kRecordsAhead = 64;
  constexpr size_t kSignaturesAhead = 32;  // the record itself has arrived by then
  const size_t count = candidates.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + kRecordsAhead < count) table_.PrefetchSlot(candidates[i + kRecordsAhead].slot);
    if (i + kSignaturesAhead < count) {
      if (const DefinitionRecord* ahead = table_.RecordAt(candidates[i + kSignaturesAhead].slot)) {
        __builtin_prefetch(ahead->signature.data());
      }
    }
    DefinitionRecord* record = table_.RecordAt(candidates[i].slot);
    if (record == nullptr) continue;
    for (uint64_t which = candidates[i].which; which != 0; which &= which - 1) {
      const int k = std::countr_zero(which);
      if (record->signature.find(keywords[k]) != std::string_view::npos) {
        found[k].push_back(record);
      }
    }
  }
  return found;
}

void DefinitionStore::LinkDeferredKeywords() {
  if (deferred_.empty()) return;
  // Each count is whole before any definition is listed anew, since the
  // listing compares counts.
  for (KeywordEntry* entry : deferred_) entry->definitionCount = 0;
  if (deferred_.size() <= kKeywordsSearchedThroughFilter) {
    const std::vector<std::pair<DefinitionRecord*, KeywordEntry*>> links =
        LinksThroughFilter(deferred_);
    for (const auto& [record, entry] : links) ++entry->definitionCount;
    for (const auto& [record, entry] : links) GainDeferredKeywords(record, {&entry, 1});
  } else {
    // The store is scanned twice rather than the links kept in between:
    // thousands of keywords have millions of links.
    ForEachHolder(deferred_, [](DefinitionRecord*, std::span<KeywordEntry* const> held) {
      for (KeywordEntry* entry : held) ++entry->definitionCount;
    });
    ForEachHolder(deferred_, [&](DefinitionRecord* record, std::span<KeywordEntry* const> held) {
      GainDeferredKeywords(record, held);
    });
  }
  deferred_.clear();
}

// Every link of a few keywords: the stored signatures are searched for all
// of them at once through the signature filter.
std::vector<std::pair<DefinitionRecord*, KeywordEntry*>> DefinitionStore::LinksThroughFilter(
    const std::vector<KeywordEntry*>& entries) {
  static_assert(kKeywordsSearchedThroughFilter <= 64);
  std::vector<std::string_view> grams;
  for (const KeywordEntry* entry : entries) {
    if (entry->keyword.size() == SignatureFilter::kGramSize) grams.push_back(entry->keyword);
  }
  std::vector<std::vector<DefinitionRecord*>> foundByGram = StoredContainingEach(grams);
  std::vector<std::pair<DefinitionRecord*, KeywordEntry*>> links;
  size_t nextGram = 0;
  for (KeywordEntry* entry : entries) {
    const std::vector<DefinitionRecord*> linked =
        entry->keyword.size() == SignatureFilter::kGramSize ? std::move(foundByGram[nextGram++])
                                                            : StoredContaining(entry->keyword);
    for (DefinitionRecord* record : linked) links.emplace_back(record, entry);
  }
  return links;
}

// For many keywords: one scan of every stored signature through a table of
// just these keywords, so that thousands of keywords (a download of
// definitions unlike all others) cost one pass over the store rather than
// one per keyword. Calls visit(DefinitionRecord*, std::span<KeywordEntry*
// const>) for every definition holding any of them, with those it holds.
template <typename Visit>
void DefinitionStore::ForEachHolder(const std::vector<KeywordEntry*>& entries, Visit&& visit) {
  KeywordTable table;
  KeywordEntry* emptyKeyword = nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->keyword.empty()) {
      emptyKeyword = entries[i];
    } else {
      table.Insert(entries[i]->keyword, static_cast<uint32_t>(i + 1));
    }
  }
  std::vector<KeywordEntry*> held;
  for (uint32_t slot = 0; slot < table_.slotLimit(); ++slot) {
    DefinitionRecord* record = table_.RecordAt(slot);
    if (record == nullptr) continue;
    held.clear();
    if (emptyKeyword != nullptr) held.push_back(emptyKeyword);
    table.Scan(record->signature, [&](uint32_t tag) {
      KeywordEntry* entry = entries[tag - 1];
      if (std::find(held.begin(), held.end(), entry) == held.end()) held.push_back(entry);
      return true;
    });
    if (!held.empty()) visit(record, std::span<KeywordEntry* const>(held));
  }
}

// A definition has been found to hold deferred keywords. Those stored
// after a keyword was created were listed knowing it already.
void DefinitionStore::GainDeferredKeywords(DefinitionRecord* record,
                                           std::span<KeywordEntry* const> held) {
  if (!record->index.anchored) return;
  if (record->index.inGrams) {
    // Most are here; their listing is looked up once for all the keywords.
    AnchoredDefinition& listed = Listed(*record);
    for (const KeywordEntry* entry : held) {
      if (!IsCheck(listed, *entry)) TakeAsCheckIfRarer(entry, &listed);
    }
    return;
  }
  for (KeywordEntry* entry : held) {
    if (record->index.anchorEntry() == entry || IsCheck(Listed(*record), *entry)) continue;
    GainKeyword(record, entry);
  }
}

// A stored definition has just been linked to `entry`: one anchored under
// a keyword with more definitions (or under none) is found more rarely
// under the new one; the others, and those in the gram index, may take it
// as an inline check.
void DefinitionStore::GainKeyword(DefinitionRecord* record, KeywordEntry* entry) {
  if (!record->index.anchored) return;  // not matchable, or not listed yet
  const KeywordEntry* anchor = record->index.anchorEntry();
  if (!record->index.inGrams &&
      (anchor == nullptr || entry->definitionCount < anchor->definitionCount)) {
    AnchorUnderKeyword(record, entry);
  } else {
    TakeAsCheckIfRarer(entry, &Listed(*record));
  }
}

void DefinitionStore::LinkEveryContaining(KeywordEntry* entry) {
  // The entry is newer than every definition's linkedAfter mark, so each
  // definition containing the keyword is linked to it. The count is whole
  // before any of them is listed anew (the one being added is not listed
  // yet).
  const std::vector<DefinitionRecord*> linked = StoredContaining(entry->keyword);
  entry->definitionCount = static_cast<uint32_t>(linked.size());
  for (DefinitionRecord* record : linked) GainKeyword(record, entry);
}

void DefinitionStore::UnlinkAll(std::span<DefinitionRecord* const> records) {
  // Lowering a deferred keyword's count needs it whole.
  if (!records.empty()) LinkDeferredKeywords();
  // Every count is lowered before any entry is destroyed: the scans of the
  // later signatures must still find the keywords of the earlier ones.
  std::vector<KeywordEntry*> emptied;
  const uint64_t newest = keywords_.lastSequence();
  for (DefinitionRecord* record : records) {
    Unanchor(record);
    ForEachLinkedKeyword(*record, [&](KeywordEntry* entry) {
      if (--entry->definitionCount == 0) emptied.push_back(entry);
    });
    record->index.linkedAfter = newest;
  }
  for (KeywordEntry* entry : emptied) keywords_.Destroy(entry);
}

void DefinitionStore::Unlink(int32_t id) {
  DefinitionRecord* record = FindMutable(id);
  if (record == nullptr) return;
  DefinitionRecord* const records[] = {record};
  UnlinkAll(records);
  Anchor(record);
}

void DefinitionStore::Destroy(DefinitionRecord* record) {
  Unanchor(record);
  if (record->index.canMatch) grams_.Count(record->signature, -1, nullptr);
  filter_.Clear(record->index.slot);
  table_.Erase(record);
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
  table_.ForEachBySlot([&](DefinitionRecord& record) {
    if (record.issuedAt != -1 && static_cast<double>(cutoff) >= record.issuedAt) {
      old.push_back(&record);
    }
  });
  const uint32_t start = TickCountMs();
  UnlinkAll(old);
  if (unlinkMs != nullptr) *unlinkMs = TickCountMs() - start;
  for (DefinitionRecord* record : old) Destroy(record);
  return static_cast<int>(old.size());
}

void DefinitionStore::ReleaseKeywords() {
  deferred_.clear();
  keywords_.Clear();
  unanchored_.clear();
  anchoredBySlot_.clear();
  table_.ForEachBySlot([&](DefinitionRecord& record) {
    if (!record.index.inGrams) {  // its list is gone with the keywords
      record.index.anchored = false;
      record.index.anchor = nullptr;
    }
    Anchor(&record);  // refills the inline checks of the others
  });
}

size_t DefinitionStore::IndexMemoryBytes() const {
  size_t bytes = filter_.MemoryBytes() + keywords_.MemoryBytes() + grams_.MemoryBytes() +
                 unanchored_.capacity() * sizeof(AnchoredDefinition);
  return bytes;
}

DefinitionStore& Definitions() {
  // Never destroyed: worker threads may still reach it while the process
  // exits.
  static DefinitionStore* store = new DefinitionStore();
  return *store;
}

std::atomic<bool>& DefinitionsChanged() {
  static std::atomic<bool> changed{false};
  return changed;
}

int AddDefinitions(std::span<const NewDefinition> batch, std::vector<uint8_t>* added) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EngineLockGuard guard(EngineLockId::kDefinitions);
  const int count = Definitions().AddAll(batch, now, added);
  if (count > 0) DefinitionsChanged().store(true);
  return count;
}

int AddDefinition(double issuedAt, int id, std::string_view signature, int attribute1,
                  int attribute2, std::string_view dateText) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EngineLockGuard guard(EngineLockId::kDefinitions);
  const int added =
      Definitions().Add(issuedAt, id, signature, attribute1, attribute2, dateText, now);
  if (added) DefinitionsChanged().store(true);
  return added;
}

const DefinitionRecord* FindDefinition(int id) { return Definitions().Find(id); }

int RemoveDefinitionByID(int id) {
  EngineLockGuard guard(EngineLockId::kDefinitions);
  Definitions().Remove(id);
  DefinitionsChanged().store(true);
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
  EngineLockGuard guard(EngineLockId::kDefinitions, LockMode::kShared);
  Definitions().ForEach(visit);
}

int DefinitionCount() { return Definitions().count(); }

void LinkDeferredKeywords() {
  // Checked without the lock's exclusion first: a round of the download
  // that created no keyword (the usual case) never stops classification.
  {
    EngineLockGuard guard(EngineLockId::kDefinitions, LockMode::kShared);
    if (!Definitions().keywordLinksDeferred()) return;
  }
  EngineLockGuard guard(EngineLockId::kDefinitions);
  Definitions().LinkDeferredKeywords();
}

void ReleaseKeywordIndex() {
  EngineLockGuard guard(EngineLockId::kDefinitions);
  Definitions().ReleaseKeywords();
}

}  // namespace sigspam
