/*
 * Keeps, for each automaton rank, a chain of fixed-size blocks of text positions, and recycles
 * freed blocks through a free list threaded on their next field. File appends to a rank's tail
 * block. Collect walks the non-empty ranks of a range and compacts each chain in place, so that
 * only positions still in the rank's state remain, reporting each once. Reset must come before
 * File or Collect for a text of that size.
 */
#include "analysis/position_buckets.h"

#include <cstddef>

namespace sigspam {

void PositionBuckets::Reset(uint32_t ranks, uint32_t positions) {
  head_.assign(ranks, kNone);
  tail_.assign(ranks, kNone);
  tailCount_.assign(ranks, 0);
  blocks_.clear();
  // About one position in four ends a pattern in a text full of them.
  blocks_.reserve(positions / 4 / kPerBlock + 1);
  freeBlocks_ = kNone;
  nonEmpty_.Reset(ranks, false);
  // One bit per position; every bit is zero outside Collect, which sets bits as it reports and
  // clears them before it returns.
  reported_.assign(positions / 64 + 1, 0);
}

uint32_t PositionBuckets::NewBlock() {
  uint32_t block = freeBlocks_;
  if (block != kNone) {
    // Reuses the most recently freed block before growing blocks_.
    freeBlocks_ = blocks_[block].next;
  } else {
    block = static_cast<uint32_t>(blocks_.size());
    blocks_.emplace_back();
  }
  blocks_[block].next = kNone;
  return block;
}

void PositionBuckets::FreeChain(uint32_t block) {
  while (block != kNone) {
    const uint32_t next = blocks_[block].next;
    blocks_[block].next = freeBlocks_;
    freeBlocks_ = block;
    block = next;
  }
}

void PositionBuckets::File(uint32_t rank, uint32_t position) {
  if (head_[rank] == kNone) {
    const uint32_t block = NewBlock();
    head_[rank] = tail_[rank] = block;
    tailCount_[rank] = 0;
    nonEmpty_.Insert(rank);
  } else if (tailCount_[rank] == kPerBlock) {
    const uint32_t block = NewBlock();
    blocks_[tail_[rank]].next = block;
    tail_[rank] = block;
    tailCount_[rank] = 0;
  }
  blocks_[tail_[rank]].positions[tailCount_[rank]++] = position;
}

void PositionBuckets::Collect(uint32_t first, uint32_t end, const std::vector<uint32_t>& stateOf,
                              const std::vector<uint32_t>& stateOfRank,
                              std::vector<uint32_t>* out) {
  const size_t before = out->size();
  // CollectBucket may erase r from nonEmpty_; the next search starts at r + 1, so the walk is
  // unaffected.
  for (uint32_t r = nonEmpty_.NextAtOrAfter(first); r < end; r = nonEmpty_.NextAtOrAfter(r + 1)) {
    CollectBucket(r, stateOfRank[r], stateOf, out);
  }
  // Flipping the bits that CollectBucket set leaves reported_ all zero for the next Collect.
  for (size_t i = before; i < out->size(); ++i) FlipReported((*out)[i]);
}

// Reads the chain and writes the entries kept back over it, in order; the
// blocks left over are freed.
void PositionBuckets::CollectBucket(uint32_t rank, uint32_t state,
                                    const std::vector<uint32_t>& stateOf,
                                    std::vector<uint32_t>* out) {
  uint32_t writeBlock = head_[rank];
  uint32_t written = 0;  // in writeBlock
  bool kept = false;
  for (uint32_t block = head_[rank]; block != kNone;) {
    const uint32_t count = block == tail_[rank] ? tailCount_[rank] : kPerBlock;
    const uint32_t next = blocks_[block].next;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t position = blocks_[block].positions[i];
      // A position filed twice under the same state is reported and kept once; an entry whose
      // state has since changed is dropped.
      if (stateOf[position] != state || Reported(position)) continue;
      FlipReported(position);
      out->push_back(position);
      // Writes never get ahead of reads, so the next block exists and its entries have already
      // been read.
      if (written == kPerBlock) {
        writeBlock = blocks_[writeBlock].next;
        written = 0;
      }
      blocks_[writeBlock].positions[written++] = position;
      kept = true;
    }
    block = next;
  }
  if (!kept) {
    FreeChain(head_[rank]);
    head_[rank] = tail_[rank] = kNone;
    nonEmpty_.Erase(rank);
    return;
  }
  // Example: 20 entries (15 + 5) with 6 kept end in the head block with a count of 6, and the
  // second block goes to the free list.
  FreeChain(blocks_[writeBlock].next);
  blocks_[writeBlock].next = kNone;
  tail_[rank] = writeBlock;
  tailCount_[rank] = static_cast<uint8_t>(written);
}

}  // namespace sigspam
