// A set of integers below a bound that finds the next or previous member
// quickly however sparse it is: one bit per integer and, above those bits,
// one bit per 64-bit word telling whether the word is non-zero, level upon
// level until a single word remains (about an eighth of a byte per
// integer in all). The ordered removal keeps in one the bytes of its text
// that are still there, and in another the ranks of the automaton states
// that have positions filed. One object per thread.
#ifndef SIGSPAM_ANALYSIS_ORDERED_BIT_SET_H_
#define SIGSPAM_ANALYSIS_ORDERED_BIT_SET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sigspam {

class OrderedBitSet {
 public:
  static constexpr uint32_t kNone = ~uint32_t{0};

  // Makes room for members in [0, universe), universe < kNone; the set
  // starts empty, or holding all of them when `full`. Keeps the space of
  // an earlier universe.
  void Reset(uint32_t universe, bool full);

  bool Contains(uint32_t x) const { return (levels_[0][x / 64] >> (x % 64) & 1) != 0; }
  void Insert(uint32_t x);
  void Erase(uint32_t x);

  // The smallest member at or after x / the largest at or before x, or
  // kNone. O(log64 universe); O(1) when one is in x's word.
  uint32_t NextAtOrAfter(uint32_t x) const {
    if (x < universe_) {
      const uint64_t rest = levels_[0][x / 64] >> (x % 64);
      if (rest != 0) return x + static_cast<uint32_t>(__builtin_ctzll(rest));
    }
    return NextBeyondWord(x);
  }
  uint32_t PrevAtOrBefore(uint32_t x) const {
    if (x < universe_) {
      const uint64_t rest = levels_[0][x / 64] << (63 - x % 64);
      if (rest != 0) return x - static_cast<uint32_t>(__builtin_clzll(rest));
    }
    return PrevBeyondWord(x);
  }

  // Whether every integer of [first, last] is a member, and erasing them
  // all, for last - first < 64 and last < the universe.
  bool HoldsShortRange(uint32_t first, uint32_t last) const;
  void EraseShortRange(uint32_t first, uint32_t last);

 private:
  uint32_t NextBeyondWord(uint32_t x) const;
  uint32_t PrevBeyondWord(uint32_t x) const;
  void EraseInWord(uint32_t first, uint32_t last);
  void EraseWord(size_t i);

  // levels_[0] has a bit per integer; bit i of levels_[l + 1] is set when
  // word i of levels_[l] is not zero. The last level is one word.
  std::vector<std::vector<uint64_t>> levels_;
  uint32_t universe_ = 0;
};

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_ORDERED_BIT_SET_H_
