// The definition store: spam definitions keyed by record ID, the keyword
// index that lets the matcher skip definitions cheaply, and (through
// omission_list.h) the omission lists.
//
// Iteration order: every walk over the definitions (the matcher's
// first-match order, the dump, the cache writer, the statistics, the age-out
// sweep) visits them in ascending record ID. The keyword index keeps its
// entries in creation order.
//
// Keyword rules. A definition is linked to every keyword entry whose
// keyword occurs anywhere in its signature (found by scanning the
// signature, see definition_types.h). A new definition that contains
// no existing keyword creates one: up to four bytes from the start of its
// first fragment (none when the first segment holds no "^@^", see
// signature.h), which is then linked to every stored definition containing
// it. An entry is destroyed when its last definition leaves. The matcher
// skips a definition unless all its linked keywords occur in the text.
//
// The process-wide store is reached through the free functions below (and
// Definitions()); DefinitionStore itself takes no lock, so that tests and
// benchmarks can run private instances.
#ifndef SIGSPAM_DEFINITIONS_DEFINITION_STORE_H_
#define SIGSPAM_DEFINITIONS_DEFINITION_STORE_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_table.h"
#include "definitions/definition_types.h"
#include "definitions/gram_index.h"
#include "definitions/keyword_index.h"
#include "definitions/omission_list.h"
#include "definitions/signature_filter.h"
#include "sigspam_protocol.h"

namespace sigspam {

// Definitions dated this many seconds (30 days) before now, or earlier,
// are refused and aged out.
inline constexpr int64_t kDefinitionMaxAgeSeconds = protocol::kMaxRecordAgeSeconds;

class DefinitionStore {
 public:
  DefinitionStore() = default;
  // With gram index shards of at most `gramShardLimit` entries (see
  // gram_index.h); tests use small ones to exercise many shards.
  explicit DefinitionStore(size_t gramShardLimit) : grams_(gramShardLimit) {}
  DefinitionStore(const DefinitionStore&) = delete;
  DefinitionStore& operator=(const DefinitionStore&) = delete;

  // Adds a definition; `now` is the current time in seconds since 1970.
  // Returns 1 if added, 0 if refused: undated (issuedAt -1), dated at or
  // before now - 30 days, or an ID already stored (which stays unchanged).
  // The signature is stored with ASCII letters lowered; attributes 3 and 4
  // are 0.
  int Add(double issuedAt, int32_t id, std::string_view signature, int32_t attribute1,
          int32_t attribute2, std::string_view dateText, int64_t now);

  // Adds the definitions in order, with the same outcome as Add called for
  // each in turn (refusals included: (*added)[i] tells whether the i-th was
  // taken), and returns how many were added. Faster for a large batch:
  // every definition is linked and listed once the whole batch is in.
  //
  // A keyword the batch creates is linked to the definitions stored before
  // the batch only later, by LinkDeferredKeywords: a download of a
  // million definitions in a few thousand pages creates a keyword in every
  // other page, and looking for each at once would cost more than the
  // download. Until then the keyword's definitionCount counts only the
  // definitions added since it was created, and the matcher is not yet as
  // quick for the older ones; its verdicts are exact all along, since the
  // links are found by scanning the signature (see definition_types.h).
  int AddAll(std::span<const NewDefinition> batch, int64_t now, std::vector<uint8_t>* added);

  // Completes the counts of the keywords AddAll created and lists the
  // older definitions holding them where the matcher benefits. All of them
  // together cost one search through the signature filter, or, when there
  // are many, one scan of every stored signature. Removals, Unlink and
  // the statistics call it first.
  void LinkDeferredKeywords();
  // Whether some keyword count waits for LinkDeferredKeywords.
  bool keywordLinksDeferred() const { return !deferred_.empty(); }

  // The definition with `id`, or null. Valid until the next change.
  const DefinitionRecord* Find(int32_t id) const;

  // Removes the definition from the keyword index (destroying entries left
  // without definitions). The definition stays in the table, with no
  // keyword conditions. No effect for an absent ID.
  void Unlink(int32_t id);

  // Unlinks and destroys the definition. Returns whether it was stored.
  bool Remove(int32_t id);

  // Removes every dated definition with issuedAt <= cutoff and returns how
  // many. *unlinkMs (if given) receives the milliseconds spent unlinking.
  int RemoveOlderThan(int64_t cutoff, uint32_t* unlinkMs = nullptr);

  // Destroys the keyword index; the definitions stay, with no keyword
  // conditions, and later additions build a new index.
  void ReleaseKeywords();

  // Number of definitions; may be read from any thread.
  int32_t count() const { return count_.load(std::memory_order_relaxed); }
  bool empty() const { return table_.empty(); }

  // Calls visit(const DefinitionRecord&) for every definition in ascending
  // ID order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    table_.ForEachInIdOrder([&](const DefinitionRecord& record) { visit(record); });
  }

  // Calls visit(const DefinitionRecord&) for every definition, in no
  // particular order (cheaper than ForEach).
  template <typename Visit>
  void ForEachUnordered(Visit&& visit) const {
    table_.ForEachBySlot([&](const DefinitionRecord& record) { visit(record); });
  }

  // Calls visit(KeywordEntry*) once for each keyword entry `record` is
  // linked to, in the order of their first occurrence in the signature.
  template <typename Visit>
  void ForEachLinkedKeyword(const DefinitionRecord& record, Visit&& visit) const {
    // A signature holds a few dozen occurrences at most; a short list on
    // the stack de-duplicates them without writing anything shared.
    constexpr size_t kLocal = 48;
    const KeywordEntry* local[kLocal];
    size_t localCount = 0;
    std::vector<const KeywordEntry*> more;
    keywords_.ForEachOccurrence(record.signature, [&](KeywordEntry* entry) {
      if (entry->index.sequence <= record.index.linkedAfter) return;
      if (std::find(local, local + localCount, entry) != local + localCount) return;
      if (std::find(more.begin(), more.end(), entry) != more.end()) return;
      if (localCount < kLocal) {
        local[localCount++] = entry;
      } else {
        more.push_back(entry);
      }
      visit(entry);
    });
  }

  // The keyword entries `record` is linked to (for tests and diagnostics).
  std::vector<const KeywordEntry*> LinkedKeywords(const DefinitionRecord& record) const;

  // Whether every keyword entry `record` is linked to is marked present in
  // `presence` (one byte per presence slot, see KeywordPresence::bytes()).
  bool LinkedKeywordsPresent(const DefinitionRecord& record, const uint8_t* presence) const;

  KeywordIndex& keywords() { return keywords_; }
  const KeywordIndex& keywords() const { return keywords_; }

  // For the matcher. Every matchable definition is listed exactly once:
  // in the gram index, under one of the 8-byte grams of its
  // fragments with the window that gram must start in, so that the matcher
  // reaches it only when the gram occurs inside that window (almost every
  // definition); else in the `anchored` list of one of its keywords, so
  // that the matcher reaches it only when that keyword occurs in the text;
  // else (no fragment of 8 bytes and no keyword condition, normally none)
  // in unanchored(). Definitions that can never match are in no list.
  const GramIndex& grams() const { return grams_; }
  std::span<const AnchoredDefinition> unanchored() const { return unanchored_; }
  // Whether the keyword entry with presence slot `slot` lists any
  // definition in its `anchored` list (read from a dense table, so that the
  // matcher need not touch the entries of the present keywords).
  bool AnchorsDefinitions(uint32_t slot) const {
    return slot < anchoredBySlot_.size() && anchoredBySlot_[slot] != 0;
  }

  // Approximate heap bytes of the indexes (the filters, keyword index,
  // gram index and anchor lists), excluding the records themselves.
  size_t IndexMemoryBytes() const;

 private:
  DefinitionRecord* FindMutable(int32_t id) const;
  void Destroy(DefinitionRecord* record);
  std::vector<DefinitionRecord*> StoredContaining(const std::string& keyword);
  std::vector<std::vector<DefinitionRecord*>> StoredContainingEach(
      std::span<const std::string_view> keywords);
  void LinkEveryContaining(KeywordEntry* entry);
  std::vector<std::pair<DefinitionRecord*, KeywordEntry*>> LinksThroughFilter(
      const std::vector<KeywordEntry*>& entries);
  template <typename Visit>
  void ForEachHolder(const std::vector<KeywordEntry*>& entries, Visit&& visit);
  void GainKeyword(DefinitionRecord* record, KeywordEntry* entry);
  void GainDeferredKeywords(DefinitionRecord* record, std::span<KeywordEntry* const> held);
  void EnsureFilter();
  DefinitionRecord* Insert(double issuedAt, int32_t id, std::string_view signature,
                           int32_t attribute1, int32_t attribute2, std::string_view dateText);
  void UnlinkAll(std::span<DefinitionRecord* const> records);
  KeywordEntry* RarestKeywordOf(const DefinitionRecord& record) const;
  std::vector<AnchoredDefinition>& KeywordList(const DefinitionRecord& record);
  AnchoredDefinition& Listed(const DefinitionRecord& record);
  AnchoredDefinition MakeEntry(DefinitionRecord* record) const;
  void Anchor(DefinitionRecord* record);
  void AnchorUnderKeyword(DefinitionRecord* record, KeywordEntry* entry);
  void Unanchor(DefinitionRecord* record);
  void Reanchor(std::vector<uint64_t>* grams);
  void FillChecks(const DefinitionRecord& record, AnchoredDefinition* anchored) const;
  void TakeAsCheckIfRarer(const KeywordEntry* entry, AnchoredDefinition* anchored) const;
  static bool IsCheck(const AnchoredDefinition& anchored, const KeywordEntry& entry);

  DefinitionTable table_;
  std::atomic<int32_t> count_{0};
  SignatureFilter filter_;      // 4-byte windows of the signatures, by slot
  bool filterComplete_ = true;  // else filter_ holds no signature yet (EnsureFilter)
  KeywordIndex keywords_;
  // Keywords AddAll created whose links to the definitions stored before
  // them wait for LinkDeferredKeywords, in creation order.
  std::vector<KeywordEntry*> deferred_;
  GramIndex grams_;
  std::vector<AnchoredDefinition> unanchored_;
  std::vector<uint32_t> anchoredBySlot_;  // size of each entry's `anchored`, by presence slot
  uint64_t stamp_ = 0;                    // last stamp used for de-duplicating walks
};

// The process-wide store. Reading or changing it needs the definitions
// lock (when the engine's locks are in use).
DefinitionStore& Definitions();

// Whether the process-wide store changed since the definition worker's
// last purge, which reads and clears it.
std::atomic<bool>& DefinitionsChanged();

// The operations on the process-wide store. Those marked "takes the lock"
// take the definitions lock themselves (exclusive when they change the
// store, shared when they only read it) and must be called without it;
// those marked "lock held" are called with it (exclusive for a change).

// DefinitionStore::Add at the current time; sets definitionsChanged when
// the definition is added. Takes the lock.
int AddDefinition(double issuedAt, int id, std::string_view signature, int attribute1,
                  int attribute2, std::string_view dateText);

// DefinitionStore::AddAll at the current time; sets definitionsChanged when
// a definition is added. Takes the lock once, for the whole batch.
int AddDefinitions(std::span<const NewDefinition> batch, std::vector<uint8_t>* added);

// Lock held.
const DefinitionRecord* FindDefinition(int id);

// Unlinks and destroys the definition if stored, and sets
// definitionsChanged in any case. Returns 1. Takes the lock.
int RemoveDefinitionByID(int id);

// Removes every dated definition issued at or before `cutoff` (seconds
// since 1970), writes the log line "RemoveOldDefinitions time = <ms spent
// unlinking>", and returns the number removed. Leaves definitionsChanged
// alone. Takes the lock.
int RemoveOldDefinitions(int cutoff);

// DefinitionStore::Unlink. Lock held.
void UnlinkDefinition(int id);

// Calls visit for every definition in ascending ID order, holding the lock
// shared for the whole pass (for the cache writer and the dump): changes
// wait, classifications go on. `visit` must not call back into the
// store's locking functions. Takes the lock.
void ForEachDefinition(const std::function<void(const DefinitionRecord&)>& visit);

// Number of definitions; read without a lock.
int DefinitionCount();

// Terminate: releases the keyword index and leaves it empty. Takes the
// lock.
void ReleaseKeywordIndex();

// DefinitionStore::LinkDeferredKeywords, when there are any. Takes the
// lock.
void LinkDeferredKeywords();

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_DEFINITION_STORE_H_
