#include "analysis/ordered_bit_set.h"

#include <algorithm>
#include <cstddef>

namespace sigspam {
namespace {

// The low `count` bits of a word set (count <= 64).
uint64_t LowBits(size_t count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

}  // namespace

void OrderedBitSet::Reset(uint32_t universe, bool full) {
  universe_ = universe;
  size_t bits = universe;  // integers represented at this level
  size_t level = 0;
  while (true) {
    const size_t words = bits == 0 ? 1 : (bits + 63) / 64;
    if (levels_.size() <= level) levels_.emplace_back();
    std::vector<uint64_t>& row = levels_[level];
    row.assign(words, full ? ~uint64_t{0} : 0);
    if (full) row.back() = LowBits(bits - (words - 1) * 64);
    ++level;
    if (words == 1) break;
    bits = words;
  }
  levels_.resize(level);
}

void OrderedBitSet::Insert(uint32_t x) {
  size_t i = x;
  for (std::vector<uint64_t>& level : levels_) {
    uint64_t& word = level[i / 64];
    const bool wasEmpty = word == 0;
    word |= uint64_t{1} << (i % 64);
    if (!wasEmpty) return;  // the levels above already know of this word
    i /= 64;
  }
}

void OrderedBitSet::Erase(uint32_t x) {
  size_t i = x;
  for (std::vector<uint64_t>& level : levels_) {
    uint64_t& word = level[i / 64];
    word &= ~(uint64_t{1} << (i % 64));
    if (word != 0) return;
    i /= 64;
  }
}

uint32_t OrderedBitSet::NextBeyondWord(uint32_t x) const {
  if (x >= universe_) return kNone;
  // Climb while the rest of the current word is empty...
  size_t i = x;
  size_t level = 0;
  while (true) {
    const uint64_t rest = levels_[level][i / 64] & ~LowBits(i % 64);
    if (rest != 0) {
      i = i / 64 * 64 + static_cast<size_t>(__builtin_ctzll(rest));
      break;
    }
    if (level + 1 == levels_.size()) return kNone;
    i = i / 64 + 1;  // the next word of this level, as a bit of the one above
    ++level;
    if (i / 64 >= levels_[level].size()) return kNone;
  }
  // ...then descend to the first member under the bit found.
  while (level > 0) {
    --level;
    i = i * 64 + static_cast<size_t>(__builtin_ctzll(levels_[level][i]));
  }
  return static_cast<uint32_t>(i);
}

uint32_t OrderedBitSet::PrevBeyondWord(uint32_t x) const {
  if (universe_ == 0) return kNone;
  size_t i = x < universe_ ? x : universe_ - 1;
  size_t level = 0;
  while (true) {
    const uint64_t rest = levels_[level][i / 64] & LowBits(i % 64 + 1);
    if (rest != 0) {
      i = i / 64 * 64 + 63 - static_cast<size_t>(__builtin_clzll(rest));
      break;
    }
    if (i / 64 == 0) return kNone;
    i = i / 64 - 1;  // the previous word of this level, as a bit above
    ++level;
  }
  while (level > 0) {
    --level;
    i = i * 64 + 63 - static_cast<size_t>(__builtin_clzll(levels_[level][i]));
  }
  return static_cast<uint32_t>(i);
}

bool OrderedBitSet::HoldsShortRange(uint32_t first, uint32_t last) const {
  const std::vector<uint64_t>& bits = levels_[0];
  uint64_t window = bits[first / 64] >> (first % 64);
  if (first % 64 != 0 && first / 64 + 1 < bits.size()) {
    window |= bits[first / 64 + 1] << (64 - first % 64);
  }
  const uint64_t wanted = LowBits(size_t{last} - first + 1);
  return (window & wanted) == wanted;
}

void OrderedBitSet::EraseShortRange(uint32_t first, uint32_t last) {
  const uint32_t endOfWord = std::min(last, first | 63);  // at most two words
  EraseInWord(first, endOfWord);
  if (endOfWord < last) EraseInWord(endOfWord + 1, last);
}

void OrderedBitSet::EraseInWord(uint32_t first, uint32_t last) {
  uint64_t& word = levels_[0][first / 64];
  word &= ~(LowBits(size_t{last} - first + 1) << (first % 64));
  if (word == 0) EraseWord(first / 64);
}

// Word `i` of the lowest level is empty: it is erased from the levels above
// as a member of its own.
void OrderedBitSet::EraseWord(size_t i) {
  for (size_t level = 1; level < levels_.size(); ++level) {
    uint64_t& word = levels_[level][i / 64];
    word &= ~(uint64_t{1} << (i % 64));
    if (word != 0) return;
    i /= 64;
  }
}

}  // namespace sigspam
