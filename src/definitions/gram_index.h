// GramIndex: finds the definitions that a text may match from the 8-byte
// strings ("grams") of their fragments, in one pass over the text.
//
// A definition can only match a text if every fragment of its signature
// occurs in the text starting strictly inside that fragment's window
// (signature.h). So any gram taken from one of its fragments must occur in
// the text, at a position inside the window shifted by the gram's place in
// the fragment. The store lists each matchable definition that has a
// fragment of at least kGramSize bytes under one such gram (its anchor
// gram) together with the gram's window; the matcher's scan looks up every
// gram of the text and reports only the definitions whose anchor gram
// occurs inside its window. Every other definition fails anyway: the scan
// is a necessary condition, never a verdict.
//
// Which gram anchors a definition only decides how often the matcher looks
// at it. The store picks the gram of its fragments that is least frequent
// among the grams of all stored fragments (Count, Choose): the grams that
// many definitions share are the grams that texts tend to hold. As counts
// grow the store moves the definitions of a gram that has become common.
//
// Shards: the entries are split by definition ID into shards of
// consecutive ID ranges, each with its own filter, so that the matcher can
// scan the text shard by shard in ascending ID order and stop at the first
// shard that yields a match: every definition of a later shard has a
// higher ID. A text that matches (and known spam usually matches many
// definitions spread over the IDs) then costs about one shard's scan
// however large the store grows. A shard that outgrows its limit is split
// at its median ID; one left empty is dropped.
//
// Layout: the entries sit densely in one array (a removed entry's place
// is taken by the last one). An open-addressing table of 8-byte probes,
// keyed by gram, holds a tag of each entry's hash with its shard's label
// and its index (a gram shared by several definitions has one probe per
// definition in its probe run), so that the table can run at half load
// for short probe runs while costing 16 bytes an entry rather than twice
// the entry's size. In front of it each shard has a bitmap filter of two
// bits per entry in one word, so that most text positions read one word.
//
// Threading: Scan and the other const members only read and may run on
// several threads at once; the others change the index and need it to
// themselves. The store's owner sees to that (the definitions lock, shared
// or exclusive).
#ifndef SIGSPAM_DEFINITIONS_GRAM_INDEX_H_
#define SIGSPAM_DEFINITIONS_GRAM_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "definitions/definition_types.h"

namespace sigspam {

class GramIndex {
 public:
  static constexpr size_t kGramSize = 8;

  // Where a definition is anchored: the gram (its 8 bytes as loaded from
  // memory), and the window data of AnchoredDefinition.
  struct Anchor {
    uint64_t gram = 0;
    int32_t offset = 0;      // the segment's expected offset (above 0)
    int32_t root = 0;        // integer square root of `offset`
    int32_t gramOffset = 0;  // position of the gram in the fragment
  };

  // Entries a shard holds before it is split. The store's default keeps a
  // shard's filter within the second-level cache.
  static constexpr size_t kDefaultShardLimit = size_t{1} << 16;

  explicit GramIndex(size_t shardLimit = kDefaultShardLimit);
  GramIndex(const GramIndex&) = delete;
  GramIndex& operator=(const GramIndex&) = delete;

  // Adds `delta` (+1 or -1) to the count of every gram of the fragments of
  // `signature`, which must be matchable (SignatureCanMatch). When adding,
  // appends to *crossed (if given) the listed grams whose count has just
  // reached a power of two of at least 4: their definitions may now have a
  // rarer gram to be anchored under.
  void Count(std::string_view signature, int delta, std::vector<uint64_t>* crossed);

  // The least counted gram of a matchable signature's fragments (ties: the
  // narrower window, then the earlier gram) among those starting at a
  // fragment position below 65,536, or none when no fragment holds
  // kGramSize bytes.
  std::optional<Anchor> Choose(std::string_view signature) const;

  // Lists `entry` (whose record must not be listed yet) under `gram` and
  // returns the stored copy, valid until the next Insert or Erase.
  AnchoredDefinition* Insert(uint64_t gram, const AnchoredDefinition& entry);

  // The stored entry of `record` under `gram`, or null. Valid until the
  // next Insert or Erase.
  AnchoredDefinition* Find(uint64_t gram, const DefinitionRecord* record);

  // Removes the entry of `record` under `gram`, if any.
  void Erase(uint64_t gram, const DefinitionRecord* record);

  // Appends to *out the records listed under `gram`.
  void CollectListed(uint64_t gram, std::vector<DefinitionRecord*>* out) const;

  // Number of shards (at least 1); shard 0 holds the lowest IDs.
  size_t shardCount() const { return order_.size(); }

  // Every entry of shards 0 to `shard` has an ID below this, every entry
  // of the later shards one at or above it.
  int64_t ShardEnd(size_t shard) const {
    return shard + 1 < order_.size() ? int64_t{order_[shard + 1].first} : INT64_MAX;
  }

  // Calls onHit(const AnchoredDefinition& entry, size_t position) for every
  // entry of shard `shard` (below shardCount()) whose gram starts at
  // `position` of `text`, positions ascending.
  template <typename OnHit>
  void Scan(std::string_view text, size_t shard, OnHit&& onHit) const;

  // Calls visit(uint64_t gram, const AnchoredDefinition& entry) for every
  // entry.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const Slot& slot : entries_) visit(slot.gram, slot.entry);
  }

  // Number of entries.
  size_t size() const { return entries_.size(); }

  // Makes room for `count` entries in all.
  void Reserve(size_t count);

  // For an empty index about to receive the definitions with `ids` (in
  // any order): divides the IDs into shards of about half the limit at
  // once, with filters sized for them, so that a bulk load
  // neither splits shards nor rebuilds filters. No effect on an index
  // holding entries.
  void PlanShards(std::vector<int32_t> ids);

  size_t MemoryBytes() const;

 private:
  struct Slot {
    uint64_t gram = 0;
    AnchoredDefinition entry;
  };
  struct Probe {
    uint32_t key = 0;    // bits of the gram's hash (kTagMask), and the shard's label
    uint32_t index = 0;  // the entry's index + 1; 0: free
  };
  // A shard's place in ID order: it holds the IDs from `first` up to the
  // next shard's `first`.
  struct ShardRange {
    int32_t first = INT32_MIN;
    uint8_t label = 0;
  };
  // A shard's state, by label (labels stay while shards split and drop, so
  // that the probes need not change).
  struct Shard {
    bool used = false;
    size_t count = 0;
    std::vector<uint64_t> filter;
    int filterShift = 64;
    // Bits of erased entries stay until the next rebuild (a stale bit only
    // costs a table lookup).
    size_t staleEntries = 0;
  };

  static constexpr size_t kMaxShards = 256;  // labels fit the probe's low byte
  static constexpr uint32_t kTagMask = ~uint32_t{0xFF};

  static constexpr size_t kSketchCells = size_t{1} << 20;
  // Filter bits per entry, at least (the filter is rebuilt at twice this
  // size). Every false hit costs a probe of the slot table, which is rarely
  // cached; a sparser filter pays for itself.
  static constexpr unsigned kFilterBitsPerEntry = 32;

  // Multiplicative hash for the table and the filter: they take the top
  // bits, which every bit of the gram reaches; the filter's two bits within
  // a word come from the bits just below those that pick the word.
  static uint64_t Hash(uint64_t gram) { return gram * 0x9E3779B97F4A7C15ull; }
  static uint64_t FilterMask(uint64_t h, int shift) {
    return (uint64_t{1} << ((h >> (shift - 6)) & 63)) | (uint64_t{1} << ((h >> (shift - 12)) & 63));
  }
  size_t Home(uint64_t h) const { return static_cast<size_t>(h >> tableShift_); }
  static uint32_t Tag(uint64_t h) { return static_cast<uint32_t>(h >> 16) & kTagMask; }
  // A stronger mix for the sketch, whose cells take low bits.
  static size_t Cell(uint64_t gram) {
    uint64_t h = gram * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return static_cast<size_t>(h & (kSketchCells - 1));
  }
  bool Listed(uint64_t gram) const;
  // The probe of the entry of `record` under `gram`, or SIZE_MAX.
  size_t ProbeOf(uint64_t gram, const DefinitionRecord* record) const;
  void PlaceProbe(uint64_t gram, uint32_t index, uint8_t label);
  void RemoveProbe(size_t probe);
  void GrowTable(size_t slots);
  // The position in order_ of the shard holding `id`, and its label.
  size_t ShardPosition(int32_t id) const;
  uint8_t LabelOf(int32_t id) const { return order_[ShardPosition(id)].label; }
  uint8_t NewLabel();
  // Sizes the filter of `shard` for `count` entries, cleared.
  static void SizeFilter(Shard* shard, size_t count);
  static void SetFilterBits(Shard* shard, uint64_t gram);
  // Rebuilds the filter of the shard labelled `label` from its entries.
  void RebuildFilter(uint8_t label);
  void Split(size_t position);
  void Drop(uint8_t label);

  // Frequency sketch: saturating counts by hashed gram, one byte each so
  // that the sketch stays small enough to be cached while definitions load.
  // Allocated on first use; a saturated cell is never decremented (it stays
  // "common": beyond a few hundred the exact count no longer matters).
  std::vector<uint8_t> sketch_;

  std::vector<Slot> entries_;
  std::vector<Probe> probes_;  // linear probing, load at most one half
  size_t tableMask_ = 0;
  int tableShift_ = 64;

  size_t shardLimit_;
  std::vector<ShardRange> order_;  // ascending `first`; the first one's is INT32_MIN
  std::vector<Shard> shards_;      // by label, kMaxShards of them
};

template <typename OnHit>
void GramIndex::Scan(std::string_view text, size_t shard, OnHit&& onHit) const {
  const uint8_t label = order_[shard].label;
  const Shard& state = shards_[label];
  if (state.count == 0 || text.size() < kGramSize) return;
  const char* p = text.data();
  const size_t count = text.size() - kGramSize + 1;  // gram positions
  const uint64_t* filter = state.filter.data();
  const Probe* probes = probes_.data();
  const Slot* entries = entries_.data();
  const int shift = state.filterShift;
  const size_t tableMask = tableMask_;
  const int tableShift = tableShift_;
  // Positions go in blocks, in three steps: every filter word of the block
  // is requested, then tested, and the home slots of the positions that
  // pass are requested before any is probed. So the cache misses of a
  // block (the filter and the slot table are far larger than the
  // first-level cache) overlap instead of stalling one after another.
  constexpr size_t kBlock = 32;
  uint64_t hashes[kBlock];
  uint32_t passed[kBlock];
  for (size_t base = 0; base < count; base += kBlock) {
    const size_t size = count - base < kBlock ? count - base : kBlock;
    for (size_t j = 0; j < size; ++j) {
      uint64_t gram;
      std::memcpy(&gram, p + base + j, kGramSize);
      hashes[j] = Hash(gram);
      __builtin_prefetch(filter + (hashes[j] >> shift));
    }
    size_t passing = 0;
    for (size_t j = 0; j < size; ++j) {
      const uint64_t h = hashes[j];
      const uint64_t mask = FilterMask(h, shift);
      if ((filter[h >> shift] & mask) != mask) continue;
      passed[passing++] = static_cast<uint32_t>(j);
      __builtin_prefetch(probes + (h >> tableShift));
    }
    for (size_t k = 0; k < passing; ++k) {
      const size_t j = passed[k];
      uint64_t gram;
      std::memcpy(&gram, p + base + j, kGramSize);
      const uint32_t key = Tag(hashes[j]) | label;
      for (size_t i = hashes[j] >> tableShift; probes[i].index != 0; i = (i + 1) & tableMask) {
        if (probes[i].key != key) continue;
        const Slot& slot = entries[probes[i].index - 1];
        if (slot.gram == gram) onHit(slot.entry, base + j);
      }
    }
  }
}

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_GRAM_INDEX_H_
