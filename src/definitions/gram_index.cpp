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
    : slots_(kInitialSlots),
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
  for (size_t i = Home(h); slots_[i].entry.record != nullptr; i = (i + 1) & tableMask_) {
    if (slots_[i].gram == gram) return true;
  }
  return false;
}

size_t GramIndex::SlotOf(uint64_t gram, const DefinitionRecord* record) const {
  for (size_t i = Home(Hash(gram)); slots_[i].entry.record != nullptr; i = (i + 1) & tableMask_) {
    if (slots_[i].entry.record == record && slots_[i].gram == gram) return i;
  }
  return SIZE_MAX;
}

AnchoredDefinition* GramIndex::Insert(uint64_t gram, const AnchoredDefinition& entry) {
  if ((live_ + 1) * 2 > slots_.size()) GrowTable();
  Place(Slot{gram, entry});
  ++live_;
  if (live_ * kFilterBitsPerEntry > filter_.size() * 64) {
    RebuildFilter();
  } else {
    const uint64_t h = Hash(gram);
    filter_[h >> filterShift_] |= FilterMask(h, filterShift_);
  }
  return Find(gram, entry.record);
}

AnchoredDefinition* GramIndex::Find(uint64_t gram, const DefinitionRecord* record) {
  const size_t i = SlotOf(gram, record);
  return i == SIZE_MAX ? nullptr : &slots_[i].entry;
}

void GramIndex::Erase(uint64_t gram, const DefinitionRecord* record) {
  const size_t i = SlotOf(gram, record);
  if (i == SIZE_MAX) return;
  // Backward-shift deletion keeps every probe run unbroken without
  // tombstones.
  size_t hole = i;
  for (size_t j = (hole + 1) & tableMask_; slots_[j].entry.record != nullptr;
       j = (j + 1) & tableMask_) {
    const size_t home = Home(Hash(slots_[j].gram));
    const bool homeBetween = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!homeBetween) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{};
  --live_;
  if (++staleFilterEntries_ > live_ + kMinFilterWords) RebuildFilter();
}

void GramIndex::CollectListed(uint64_t gram, std::vector<DefinitionRecord*>* out) const {
  for (size_t i = Home(Hash(gram)); slots_[i].entry.record != nullptr; i = (i + 1) & tableMask_) {
    if (slots_[i].gram == gram) out->push_back(slots_[i].entry.record);
  }
}

void GramIndex::Place(const Slot& slot) {
  size_t i = Home(Hash(slot.gram));
  while (slots_[i].entry.record != nullptr) i = (i + 1) & tableMask_;
  slots_[i] = slot;
}

void GramIndex::GrowTable() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  tableMask_ = slots_.size() - 1;
  --tableShift_;
  for (const Slot& slot : old) {
    if (slot.entry.record != nullptr) Place(slot);
  }
}

void GramIndex::RebuildFilter() {
  const size_t words =
      std::max(kMinFilterWords, std::bit_ceil(live_ * kFilterBitsPerEntry * 2 / 64));
  filter_.assign(words, 0);
  filterShift_ = 64 - std::countr_zero(words);
  for (const Slot& slot : slots_) {
    if (slot.entry.record == nullptr) continue;
    const uint64_t h = Hash(slot.gram);
    filter_[h >> filterShift_] |= FilterMask(h, filterShift_);
  }
  staleFilterEntries_ = 0;
}

size_t GramIndex::MemoryBytes() const {
  return sizeof(*this) + sketch_.capacity() * sizeof(uint8_t) + slots_.capacity() * sizeof(Slot) +
         filter_.capacity() * sizeof(uint64_t);
}

}  // namespace sigspam
