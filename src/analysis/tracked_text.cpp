#include "analysis/tracked_text.h"

#include <algorithm>
#include <iterator>

namespace sigspam {
namespace {

// Sorting by digits of this many bits pays from about this many positions.
constexpr uint32_t kDigitBits = 11;
constexpr uint32_t kDigitMask = (1u << kDigitBits) - 1;
constexpr size_t kFewToSortByDigits = 256;

// Sorts positions below `bound`. They are often in order already (one
// bucket filed by the first reading alone); many are sorted by their
// digits, a few by comparisons.
void SortPositions(std::vector<uint32_t>* positions, std::vector<uint32_t>* scratch,
                   uint32_t bound) {
  if (std::is_sorted(positions->begin(), positions->end())) return;
  if (positions->size() < kFewToSortByDigits) {
    std::sort(positions->begin(), positions->end());
    return;
  }
  scratch->resize(positions->size());
  uint32_t counts[1 << kDigitBits];
  for (uint32_t shift = 0; shift < 32 && (bound - 1) >> shift != 0; shift += kDigitBits) {
    std::fill(std::begin(counts), std::end(counts), 0);
    for (const uint32_t p : *positions) ++counts[p >> shift & kDigitMask];
    uint32_t sum = 0;
    for (uint32_t& count : counts) {
      const uint32_t here = count;
      count = sum;
      sum += here;
    }
    for (const uint32_t p : *positions) (*scratch)[counts[p >> shift & kDigitMask]++] = p;
    positions->swap(*scratch);
  }
}

}  // namespace

void TrackedText::Start(const std::string& text, const RemovalAutomaton* automaton) {
  bytes_ = text.data();
  size_ = static_cast<uint32_t>(text.size());
  automaton_ = automaton;
  there_.Reset(size_, true);
  state_.resize(size_);
  buckets_.Reset(static_cast<uint32_t>(automaton->StateCount()), size_);
  ReadAll();
}

void TrackedText::ReadAll() {
  State state = RemovalAutomaton::kStart;
  for (uint32_t y = 0; y < size_; ++y) {
    state = automaton_->Next(state, static_cast<unsigned char>(bytes_[y]));
    SetState(y, state);
  }
}

// Only the positions where a pattern ends are filed: no pass asks for the
// others.
void TrackedText::SetState(uint32_t y, State state) {
  state_[y] = state;
  if (automaton_->EndsPattern(state)) buckets_.File(automaton_->Rank(state), y);
}

void TrackedText::Remove(size_t k, size_t length) {
  const auto [first, end] = automaton_->PatternRange(k);
  found_.clear();
  buckets_.Collect(first, end, state_, automaton_->StateOfRank(), &found_);
  if (found_.empty()) return;
  SortPositions(&found_, &sortSpace_, size_);
  joins_.clear();
  RemoveLeftmost(length);
  RereadJoins();
}

// Leftmost-first, non-overlapping, all judged on the text as it was before
// the pass: an occurrence that ends within `length` - 1 bytes after a
// removed one overlaps it and stays.
void TrackedText::RemoveLeftmost(size_t length) {
  uint32_t overlapUpTo = kNone;  // the last end that overlaps, once any
  for (const uint32_t last : found_) {
    if (overlapUpTo != kNone && last <= overlapUpTo) continue;
    const uint32_t first = StepsBack(last, length - 1);
    joins_.push_back(After(last));
    Drop(first, last);
    overlapUpTo = StepsAhead(last, length - 1);
    if (overlapUpTo == kNone) break;  // every later end overlaps
  }
}

// The byte `steps` bytes before y (there are that many). Usually no byte
// in between has gone, which one look at the bit set tells.
uint32_t TrackedText::StepsBack(uint32_t y, size_t steps) const {
  if (steps <= 64 && y >= steps &&
      there_.HoldsShortRange(y - static_cast<uint32_t>(steps), y - 1)) {
    return y - static_cast<uint32_t>(steps);
  }
  for (; steps > 0; --steps) y = Before(y);
  return y;
}

// The byte `steps` bytes after y, or kNone when there are fewer.
uint32_t TrackedText::StepsAhead(uint32_t y, size_t steps) const {
  if (steps == 0) return y;
  if (steps <= 64 && y + steps < size_ &&
      there_.HoldsShortRange(y + 1, y + static_cast<uint32_t>(steps))) {
    return y + static_cast<uint32_t>(steps);
  }
  for (; steps > 0 && y != kNone; --steps) y = After(y);
  return y;
}

// Usually no byte from first to last has gone before: they go at once.
void TrackedText::Drop(uint32_t first, uint32_t last) {
  if (last - first < 64 && there_.HoldsShortRange(first, last)) {
    std::fill(state_.begin() + first, state_.begin() + last + 1, kRemoved);
    there_.EraseShortRange(first, last);
    return;
  }
  for (uint32_t y = first; y <= last; y = After(y)) {
    state_[y] = kRemoved;
    there_.Erase(y);
  }
}

// Left to right, so that the state before each join is already right. A
// re-reading that ran through later joins has settled them too.
void TrackedText::RereadJoins() {
  uint32_t settledUpTo = kNone;
  for (const uint32_t join : joins_) {
    if (join == kNone) continue;  // the removal reached the end
    // Removed by a later occurrence that began right there: that one's
    // join comes later in the list.
    if (!there_.Contains(join)) continue;
    if (settledUpTo != kNone && join <= settledUpTo) continue;
    settledUpTo = RereadFrom(join);
    if (settledUpTo == kNone) return;  // settled to the end
  }
}

// Returns where the re-reading met a state it kept (everything up to the
// next join is then as kept), or kNone at the end of the text.
uint32_t TrackedText::RereadFrom(uint32_t join) {
  const uint32_t before = Before(join);
  State state = before == kNone ? RemovalAutomaton::kStart : state_[before];
  for (uint32_t y = join; y != kNone; y = After(y)) {
    state = automaton_->Next(state, static_cast<unsigned char>(bytes_[y]));
    if (state == state_[y]) return y;
    SetState(y, state);
  }
  return kNone;
}

void TrackedText::WriteBack(std::string* text) const {
  char* data = text->data();
  size_t write = 0;
  for (uint32_t y = 0; y < size_; ++y) {
    data[write] = data[y];
    write += there_.Contains(y) ? 1 : 0;
  }
  text->resize(write);
}

}  // namespace sigspam
