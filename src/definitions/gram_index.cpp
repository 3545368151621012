#include "definitions/gram_index.h"

#include <algorithm>
#include <bit>
#include <tuple>

#include "definitions/signature.h"

namespace sigspam {
namespace {

constexpr size_t kInitialSlots = 64;
constexpr size_t kMinFilterWords = 64;

// Calls visit(uint64_t gram, const SignatureSegment& segment, size_t
// gramOffset) for every kGramSize-byte window of every fragment.
template <typename Visit>
void ForEachGram(std::string_view signature, Visit&& visit) {
  ForEachSegment(signature, [&](const SignatureSegment& segment) {
    const std::string_view fragment = segment.fragment;
    for (size_t i = 0; i + GramIndex::kGramSize <= fragment.size(); ++i) {
      uint64_t gram;
      std::memcpy(&gram, fragment.data() + i, GramIndex::kGramSize);
      visit(gram, segment, i);
    }
    return true;
  });
}

}  // namespace

GramIndex::GramIndex(size_t shardLimit)
    : probes_(kInitialSlots),
      tableMask_(kInitialSlots - 1),
      tableShift_(64 - std::countr_zero(kInitialSlots)),
      shardLimit_(std::max<size_t>(shardLimit, 2)),
      order_(1),
      shards_(kMaxShards) {
  shards_[0].used = true;
  SizeFilter(&shards_[0], 0);
}

void GramIndex::Count(std::string_view signature, int delta, std::vector<uint64_t>* crossed) {
  if (sketch_.empty()) {
    if (delta < 0) return;
    sketch_.assign(kSketchCells, 0);
  }
  // The cells are requested first and counted after, so that their cache
  // misses (the sketch is larger than the caches close to the core)
  // overlap.
  struct Counted {
    uint64_t gram;
    size_t cell;
  };
  thread_local std::vector<Counted> grams;
  grams.clear();
  ForEachGram(signature, [&](uint64_t gram, const SignatureSegment&, size_t) {
    const size_t cell = Cell(gram);
    __builtin_prefetch(&sketch_[cell]);
    grams.push_back(Counted{gram, cell});
  });
  for (const Counted& counted : grams) {
    uint8_t& count = sketch_[counted.cell];
    if (count == UINT8_MAX) continue;  // saturated: stays common
    if (delta < 0) {
      if (count > 0) --count;
      continue;
    }
    ++count;
    if (crossed != nullptr && count >= 4 && std::has_single_bit(count) && Listed(counted.gram)) {
      crossed->push_back(counted.gram);
    }
  }
}

std::optional<GramIndex::Anchor> GramIndex::Choose(std::string_view signature) const {
  std::optional<Anchor> best;
  std::tuple<uint8_t, int32_t> bestScore{};
  const char* rootedFragment = nullptr;  // the fragment whose segment `root` belongs to
  int32_t root = 0;
  ForEachGram(signature, [&](uint64_t gram, const SignatureSegment& segment, size_t gramOffset) {
    if (gramOffset > UINT16_MAX) return;  // beyond what an entry holds
    const uint8_t count = sketch_.empty() ? 0 : sketch_[Cell(gram)];
    if (rootedFragment != segment.fragment.data()) {
      rootedFragment = segment.fragment.data();
      root = static_cast<int32_t>(IntegerSquareRoot(segment.offset));
    }
    const std::tuple<uint8_t, int32_t> score{count, root};
    if (best && !(score < bestScore)) return;
    bestScore = score;
    best = Anchor{gram, segment.offset, root, static_cast<int32_t>(gramOffset)};
  });
  return best;
}

bool GramIndex::Listed(uint64_t gram) const {
  // The filters, far smaller than the table, answer most grams when there
  // are few shards.
  const uint64_t h = Hash(gram);
  if (order_.size() <= 2) {
    bool passes = false;
    for (const ShardRange& range : order_) {
      const Shard& shard = shards_[range.label];
      const uint64_t mask = FilterMask(h, shard.filterShift);
      passes = passes || (shard.filter[h >> shard.filterShift] & mask) == mask;
    }
    if (!passes) return false;
  }
  const uint32_t tag = Tag(h);
  for (size_t i = Home(h); probes_[i].index != 0; i = (i + 1) & tableMask_) {
    if ((probes_[i].key & kTagMask) == tag && entries_[probes_[i].index - 1].gram == gram) {
      return true;
    }
  }
  return false;
}

size_t GramIndex::ProbeOf(uint64_t gram, const DefinitionRecord* record) const {
  const uint64_t h = Hash(gram);
  const uint32_t tag = Tag(h);
  for (size_t i = Home(h); probes_[i].index != 0; i = (i + 1) & tableMask_) {
    if ((probes_[i].key & kTagMask) != tag) continue;
    const Slot& slot = entries_[probes_[i].index - 1];
    if (slot.entry.record == record && slot.gram == gram) return i;
  }
  return SIZE_MAX;
}

void GramIndex::PlaceProbe(uint64_t gram, uint32_t index, uint8_t label) {
  const uint64_t h = Hash(gram);
  size_t i = Home(h);
  while (probes_[i].index != 0) i = (i + 1) & tableMask_;
  probes_[i] = Probe{Tag(h) | label, index};
}

void GramIndex::Reserve(size_t count) {
  // Exactly for the first batch (the cache file's million); by doubling
  // after, so that a download's thousands of pages do not each copy every
  // entry.
  if (count > entries_.capacity()) {
    entries_.reserve(entries_.empty() ? count : std::max(count, entries_.capacity() * 2));
  }
  if (count * 2 > probes_.size()) GrowTable(std::bit_ceil(count * 2));
}

void GramIndex::PlanShards(std::vector<int32_t> ids) {
  // IDs are distinct in the store, so the boundaries below ascend.
  if (!entries_.empty() || ids.size() <= shardLimit_) return;
  // A cache file lists its definitions in ID order; only others need
  // sorting.
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  // Half the limit: room to grow before a split, and filters of about
  // twice the threshold's bits (SizeFilter).
  const size_t target = std::max<size_t>(1, shardLimit_ / 2);
  const size_t shards = std::min(kMaxShards, (ids.size() + target - 1) / target);
  order_.assign(1, ShardRange{});
  for (Shard& shard : shards_) shard = Shard{};
  shards_[0].used = true;
  size_t begin = 0;
  for (size_t k = 1; k <= shards; ++k) {
    const size_t end = ids.size() * k / shards;
    SizeFilter(&shards_[order_.back().label], end - begin);
    if (k == shards) break;
    const uint8_t label = static_cast<uint8_t>(k);
    shards_[label].used = true;
    order_.push_back(ShardRange{ids[end], label});
    begin = end;
  }
}

size_t GramIndex::ShardPosition(int32_t id) const {
  const auto after =
      std::upper_bound(order_.begin() + 1, order_.end(), id,
                       [](int32_t value, const ShardRange& range) { return value < range.first; });
  return static_cast<size_t>(after - order_.begin()) - 1;
}

uint8_t GramIndex::NewLabel() {
  for (size_t label = 0; label < kMaxShards; ++label) {
    if (!shards_[label].used) {
      shards_[label].used = true;
      return static_cast<uint8_t>(label);
    }
  }
  return 0;  // not reached: callers keep below kMaxShards shards
}

void GramIndex::SizeFilter(Shard* shard, size_t count) {
  // Twice the bits of the rebuild threshold, less a sixteenth of slack so
  // that a shard just split or planned at a power of two does not get a
  // filter twice as large.
  const size_t sized = count - count / 16;
  const size_t words =
      std::max(kMinFilterWords, std::bit_ceil(sized * kFilterBitsPerEntry * 2 / 64));
  shard->filter.assign(words, 0);
  shard->filterShift = 64 - std::countr_zero(words);
  shard->staleEntries = 0;
}

void GramIndex::SetFilterBits(Shard* shard, uint64_t gram) {
  const uint64_t h = Hash(gram);
  shard->filter[h >> shard->filterShift] |= FilterMask(h, shard->filterShift);
}

AnchoredDefinition* GramIndex::Insert(uint64_t gram, const AnchoredDefinition& entry) {
  if ((entries_.size() + 1) * 2 > probes_.size()) GrowTable(probes_.size() * 2);
  const size_t position = ShardPosition(entry.id);
  const uint8_t label = order_[position].label;
  Shard& shard = shards_[label];
  entries_.push_back(Slot{gram, entry});
  PlaceProbe(gram, static_cast<uint32_t>(entries_.size()), label);
  ++shard.count;
  if (shard.count > shardLimit_ && order_.size() < kMaxShards) {
    Split(position);
  } else if (shard.count * kFilterBitsPerEntry > shard.filter.size() * 64) {
    RebuildFilter(label);
  } else {
    SetFilterBits(&shard, gram);
  }
  return &entries_.back().entry;
}

// Moves the upper half of the shard's IDs to a new shard just after it.
// One pass over all entries finds the shard's; their probes are found by
// gram.
void GramIndex::Split(size_t position) {
  const uint8_t label = order_[position].label;
  const int64_t first = order_[position].first;
  const int64_t end = ShardEnd(position);
  std::vector<uint32_t> members;
  std::vector<int32_t> ids;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const int32_t id = entries_[i].entry.id;
    if (id >= first && id < end) {
      members.push_back(static_cast<uint32_t>(i));
      ids.push_back(id);
    }
  }
  // IDs are unique in the index, so the median is above the lowest and the
  // lower shard keeps at least one entry.
  auto median = ids.begin() + static_cast<std::ptrdiff_t>(ids.size() / 2);
  std::nth_element(ids.begin(), median, ids.end());
  const int32_t split = *median;
  const uint8_t upper = NewLabel();
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(position) + 1,
                ShardRange{split, upper});
  Shard& low = shards_[label];
  Shard& high = shards_[upper];
  const size_t highCount = ids.size() - ids.size() / 2;
  low.count = ids.size() - highCount;
  high.count = highCount;
  SizeFilter(&low, low.count);
  SizeFilter(&high, high.count);
  for (const uint32_t i : members) {
    const Slot& slot = entries_[i];
    if (slot.entry.id >= split) {
      Probe& probe = probes_[ProbeOf(slot.gram, slot.entry.record)];
      probe.key = (probe.key & kTagMask) | upper;
      SetFilterBits(&high, slot.gram);
    } else {
      SetFilterBits(&low, slot.gram);
    }
  }
}

// Gives the empty shard's ID range to the shard before it (or, for the
// first, after it).
void GramIndex::Drop(uint8_t label) {
  const auto at = std::find_if(order_.begin(), order_.end(),
                               [&](const ShardRange& range) { return range.label == label; });
  if (at == order_.begin()) (at + 1)->first = INT32_MIN;
  order_.erase(at);
  shards_[label] = Shard{};
}

AnchoredDefinition* GramIndex::Find(uint64_t gram, const DefinitionRecord* record) {
  const size_t i = ProbeOf(gram, record);
  return i == SIZE_MAX ? nullptr : &entries_[probes_[i].index - 1].entry;
}

void GramIndex::RemoveProbe(size_t probe) {
  // Backward-shift deletion keeps every probe run unbroken without
  // tombstones.
  size_t hole = probe;
  for (size_t j = (hole + 1) & tableMask_; probes_[j].index != 0; j = (j + 1) & tableMask_) {
    const size_t home = Home(Hash(entries_[probes_[j].index - 1].gram));
    const bool homeBetween = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!homeBetween) {
      probes_[hole] = probes_[j];
      hole = j;
    }
  }
  probes_[hole] = Probe{};
}

void GramIndex::Erase(uint64_t gram, const DefinitionRecord* record) {
  const size_t probe = ProbeOf(gram, record);
  if (probe == SIZE_MAX) return;
  const uint32_t index = probes_[probe].index;  // 1-based
  const uint8_t label = static_cast<uint8_t>(probes_[probe].key & ~kTagMask);
  RemoveProbe(probe);
  // The last entry moves into the freed place; its probe follows it.
  const uint32_t last = static_cast<uint32_t>(entries_.size());
  if (index != last) {
    const Slot& moved = entries_[last - 1];
    const size_t movedProbe = ProbeOf(moved.gram, moved.entry.record);
    probes_[movedProbe].index = index;
    entries_[index - 1] = moved;
  }
  entries_.pop_back();
  Shard& shard = shards_[label];
  --shard.count;
  if (shard.count == 0 && order_.size() > 1) {
    Drop(label);
  } else if (++shard.staleEntries > shard.count + kMinFilterWords) {
    RebuildFilter(label);
  }
}

void GramIndex::CollectListed(uint64_t gram, std::vector<DefinitionRecord*>* out) const {
  const uint64_t h = Hash(gram);
  const uint32_t tag = Tag(h);
  for (size_t i = Home(h); probes_[i].index != 0; i = (i + 1) & tableMask_) {
    if ((probes_[i].key & kTagMask) != tag) continue;
    const Slot& slot = entries_[probes_[i].index - 1];
    if (slot.gram == gram) out->push_back(slot.entry.record);
  }
}

void GramIndex::GrowTable(size_t slots) {
  probes_.assign(slots, Probe{});
  tableMask_ = slots - 1;
  tableShift_ = 64 - std::countr_zero(slots);
  for (size_t i = 0; i < entries_.size(); ++i) {
    PlaceProbe(entries_[i].gram, static_cast<uint32_t>(i + 1), LabelOf(entries_[i].entry.id));
  }
}

void GramIndex::RebuildFilter(uint8_t label) {
  Shard& shard = shards_[label];
  SizeFilter(&shard, shard.count);
  if (order_.size() == 1) {
    for (const Slot& slot : entries_) SetFilterBits(&shard, slot.gram);
    return;
  }
  const size_t position = static_cast<size_t>(
      std::find_if(order_.begin(), order_.end(),
                   [&](const ShardRange& range) { return range.label == label; }) -
      order_.begin());
  const int64_t first = order_[position].first;
  const int64_t end = ShardEnd(position);
  for (const Slot& slot : entries_) {
    if (slot.entry.id >= first && slot.entry.id < end) SetFilterBits(&shard, slot.gram);
  }
}

size_t GramIndex::MemoryBytes() const {
  size_t bytes = sizeof(*this) + sketch_.capacity() * sizeof(uint8_t) +
                 entries_.capacity() * sizeof(Slot) + probes_.capacity() * sizeof(Probe) +
                 order_.capacity() * sizeof(ShardRange) + shards_.capacity() * sizeof(Shard);
  for (const Shard& shard : shards_) bytes += shard.filter.capacity() * sizeof(uint64_t);
  return bytes;
}

}  // namespace sigspam
