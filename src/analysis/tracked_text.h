// The text of the automaton removal (automaton_removal.h) while texts are
// removed from it: its original bytes, the set of those still there (a
// bit each, compacted once at the end), the automaton state reached at
// each of them when the current text is read from its start, and the
// positions where a pattern ends filed by that state.
#ifndef SIGSPAM_ANALYSIS_TRACKED_TEXT_H_
#define SIGSPAM_ANALYSIS_TRACKED_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/ordered_bit_set.h"
#include "analysis/position_buckets.h"
#include "analysis/removal_automaton.h"

namespace sigspam {

// One object per thread; it keeps its space from one text to the next.
class TrackedText {
 public:
  // Reads `text` (shorter than 2^32 - 1 bytes) with `automaton`; both must
  // stay unchanged until WriteBack.
  void Start(const std::string& text, const RemovalAutomaton* automaton);

  bool empty() const { return there_.NextAtOrAfter(0) == kNone; }

  // The same as ReplaceAll(text, pattern k of the automaton, "") on the
  // current text, the pattern being `length` bytes.
  void Remove(size_t k, size_t length);

  // Writes the bytes still there to the front of the text given to Start
  // and cuts it after them.
  void WriteBack(std::string* text) const;

 private:
  using State = RemovalAutomaton::State;
  static constexpr uint32_t kNone = OrderedBitSet::kNone;  // no position
  static constexpr State kRemoved = ~State{0};             // the state of a removed byte

  uint32_t After(uint32_t y) const { return there_.NextAtOrAfter(y + 1); }
  uint32_t Before(uint32_t y) const { return y == 0 ? kNone : there_.PrevAtOrBefore(y - 1); }
  uint32_t StepsBack(uint32_t y, size_t steps) const;
  uint32_t StepsAhead(uint32_t y, size_t steps) const;
  void ReadAll();
  void SetState(uint32_t y, State state);
  void RemoveLeftmost(size_t length);
  void Drop(uint32_t first, uint32_t last);
  void RereadJoins();
  uint32_t RereadFrom(uint32_t join);

  const char* bytes_ = nullptr;
  uint32_t size_ = 0;
  const RemovalAutomaton* automaton_ = nullptr;
  OrderedBitSet there_;       // the bytes not removed
  std::vector<State> state_;  // kRemoved once removed
  PositionBuckets buckets_;
  std::vector<uint32_t> found_;  // this pass: where the occurrences end
  std::vector<uint32_t> joins_;  // this pass: the byte after each removal
  std::vector<uint32_t> sortSpace_;
};

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_TRACKED_TEXT_H_
