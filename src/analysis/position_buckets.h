// Text positions filed under the rank of the automaton state reached at
// them (removal_automaton.h), for the ordered removal: "every position
// whose state's rank lies in [first, end)" is what one removal pass asks
// for.
//
// Entries are never updated in place: when a position's state changes or
// the position is removed, the caller files it anew (or not at all) and
// the old entry goes stale. Collect drops the stale entries it meets, so
// each entry costs O(1) over its whole life. A bucket is a chain of blocks
// of positions, so that collecting reads memory in order.
#ifndef SIGSPAM_ANALYSIS_POSITION_BUCKETS_H_
#define SIGSPAM_ANALYSIS_POSITION_BUCKETS_H_

#include <cstdint>
#include <vector>

#include "analysis/ordered_bit_set.h"

namespace sigspam {

// One object per thread; it keeps its space from one Reset to the next.
class PositionBuckets {
 public:
  // Empties every bucket, for ranks [0, ranks) and positions
  // [0, positions).
  void Reset(uint32_t ranks, uint32_t positions);

  // Files `position` under `rank`.
  void File(uint32_t rank, uint32_t position);

  // Appends to *out, in no particular order and each once, the positions
  // filed under a rank r in [first, end) whose state is still that of
  // the rank (stateOf[position] == stateOfRank[r]), and drops every other
  // entry it meets there.
  void Collect(uint32_t first, uint32_t end, const std::vector<uint32_t>& stateOf,
               const std::vector<uint32_t>& stateOfRank, std::vector<uint32_t>* out);

 private:
  static constexpr uint32_t kNone = ~uint32_t{0};
  static constexpr uint32_t kPerBlock = 15;  // a block fills a cache line

  struct Block {
    uint32_t positions[kPerBlock];
    uint32_t next;  // the next block of the same bucket, or of the free list
  };

  uint32_t NewBlock();
  void FreeChain(uint32_t block);
  void CollectBucket(uint32_t rank, uint32_t state, const std::vector<uint32_t>& stateOf,
                     std::vector<uint32_t>* out);
  bool Reported(uint32_t position) const { return reported_[position / 64] >> (position % 64) & 1; }
  void FlipReported(uint32_t position) {
    reported_[position / 64] ^= uint64_t{1} << (position % 64);
  }

  // Per rank: the first and last block, kNone when empty, and how many
  // positions the last one holds (the others are full).
  std::vector<uint32_t> head_;
  std::vector<uint32_t> tail_;
  std::vector<uint8_t> tailCount_;
  std::vector<Block> blocks_;
  uint32_t freeBlocks_ = kNone;
  OrderedBitSet nonEmpty_;  // the ranks with a block
  // A bit per position, set only during Collect, for the positions it has
  // reported (a position can be filed twice under one state when its
  // state changed and came back).
  std::vector<uint64_t> reported_;
};

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_POSITION_BUCKETS_H_
