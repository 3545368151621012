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

GramIndex::GramIndex()
    : probes_(kInitialSlots),
      tableMask_(kInitialSlots - 1),
      tableShift_(64 - std::countr_zero(kInitialSlots)),
      filter_(kMinFilterWords, 0),
      filterShift_(64 - std::countr_zero(kMinFilterWords)) {}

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
  // The filter, far smaller than the table, answers most grams.
  const uint64_t h = Hash(gram);
  const uint64_t mask = FilterMask(h, filterShift_);
  if ((filter_[h >> filterShift_] & mask) != mask) return false;
  const uint32_t tag = Tag(h);
  for (size_t i = Home(h); probes_[i].index != 0; i = (i + 1) & tableMask_) {
    if (probes_[i].tag == tag && entries_[probes_[i].index - 1].gram == gram) return true;
  }
  return false;
}

size_t GramIndex::ProbeOf(uint64_t gram, const DefinitionRecord* record) const {
  const uint64_t h = Hash(gram);
  const uint32_t tag = Tag(h);
  for (size_t i = Home(h); probes_[i].index != 0; i = (i + 1) & tableMask_) {
    if (probes_[i].tag != tag) continue;
    const Slot& slot = entries_[probes_[i].index - 1];
    if (slot.entry.record == record && slot.gram == gram) return i;
  }
  return SIZE_MAX;
}

void GramIndex::PlaceProbe(uint64_t gram, uint32_t index) {
  const uint64_t h = Hash(gram);
  size_t i = Home(h);
  while (probes_[i].index != 0) i = (i + 1) & tableMask_;
  probes_[i] = Probe{Tag(h), index};
}

void GramIndex::Reserve(size_t count) {
  entries_.reserve(count);
  if (count * 2 > probes_.size()) GrowTable(std::bit_ceil(count * 2));
}

AnchoredDefinition* GramIndex::Insert(uint64_t gram, const AnchoredDefinition& entry) {
  if ((entries_.size() + 1) * 2 > probes_.size()) GrowTable(probes_.size() * 2);
  entries_.push_back(Slot{gram, entry});
  PlaceProbe(gram, static_cast<uint32_t>(entries_.size()));
  if (entries_.size() * kFilterBitsPerEntry > filter_.size() * 64) {
    RebuildFilter();
  } else {
    const uint64_t h = Hash(gram);
    filter_[h >> filterShift_] |= FilterMask(h, filterShift_);
  }
  return &entries_.back().entry;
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
  if (++staleFilterEntries_ > entries_.size() + kMinFilterWords) RebuildFilter();
}

void GramIndex::CollectListed(uint64_t gram, std::vector<DefinitionRecord*>* out) const {
  const uint64_t h = Hash(gram);
  const uint32_t tag = Tag(h);
  for (size_t i = Home(h); probes_[i].index != 0; i = (i + 1) & tableMask_) {
    if (probes_[i].tag != tag) continue;
    const Slot& slot = entries_[probes_[i].index - 1];
    if (slot.gram == gram) out->push_back(slot.entry.record);
  }
}

void GramIndex::GrowTable(size_t slots) {
  probes_.assign(slots, Probe{});
  tableMask_ = slots - 1;
  tableShift_ = 64 - std::countr_zero(slots);
  for (size_t i = 0; i < entries_.size(); ++i) {
    PlaceProbe(entries_[i].gram, static_cast<uint32_t>(i + 1));
  }
}

void GramIndex::RebuildFilter() {
  const size_t words =
      std::max(kMinFilterWords, std::bit_ceil(entries_.size() * kFilterBitsPerEntry * 2 / 64));
  filter_.assign(words, 0);
  filterShift_ = 64 - std::countr_zero(words);
  for (const Slot& slot : entries_) {
    const uint64_t h = Hash(slot.gram);
    filter_[h >> filterShift_] |= FilterMask(h, filterShift_);
  }
  staleFilterEntries_ = 0;
}

size_t GramIndex::MemoryBytes() const {
  return sizeof(*this) + sketch_.capacity() * sizeof(uint8_t) + entries_.capacity() * sizeof(Slot) +
         probes_.capacity() * sizeof(Probe) + filter_.capacity() * sizeof(uint64_t);
}

}  // namespace sigspam
