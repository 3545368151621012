// A search automaton (Aho–Corasick) over a set of byte strings, shaped for
// the ordered removal: besides its number, each state has a rank, its
// place in a preorder of the failure-link tree, so that "the states whose
// text ends with pattern k" are one contiguous range of ranks.
//
// A state stands for the longest suffix of the text read so far that is a
// prefix of some pattern. Pattern k ends at the current position exactly
// when the state's rank lies in PatternRange(k), because the patterns that
// end there are the failure-link ancestors of the state. The states are
// numbered in preorder of the trie, so that reading a pattern's text walks
// through consecutive states (and memory).
#ifndef SIGSPAM_ANALYSIS_REMOVAL_AUTOMATON_H_
#define SIGSPAM_ANALYSIS_REMOVAL_AUTOMATON_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace sigspam {

// Built by one thread; once built, only read, by any number of threads.
class RemovalAutomaton {
 public:
  using State = uint32_t;
  static constexpr State kStart = 0;  // nothing matched

  // Builds the automaton of `patterns`: distinct, non-empty, together
  // shorter than 2^32 - 1 bytes. The bytes need to live only through the
  // call. Memory is linear in their total length, time too but for
  // sorting them (already sorted is the cheap case). Keeps the space of
  // an earlier automaton.
  void Build(const std::vector<std::string_view>& patterns);

  // The state after reading `byte` in state `state`. Follows failure links
  // while the state has no such transition: amortised O(1) over a run
  // from kStart, at most the state's depth for one step.
  State Next(State state, unsigned char byte) const {
    const uint16_t symbol = symbol_[byte];
    if (symbol == kInNoPattern) return kStart;
    while (state != kStart) {
      const State to = Child(state, symbol);
      if (to != kNoState) return to;
      state = links_[state].failure;
    }
    return fromStart_[symbol];
  }

  // [first, end) of the ranks of the states at which pattern k ends.
  std::pair<uint32_t, uint32_t> PatternRange(size_t k) const {
    const uint32_t first = rank_[patternState_[k]];
    return {first, first + subtreeSize_[patternState_[k]]};
  }

  uint32_t Rank(State state) const { return rank_[state]; }
  // The state of each rank, indexed by rank.
  const std::vector<State>& StateOfRank() const { return stateOfRank_; }

  // Whether some pattern ends at this state (the other states have no
  // rank in a PatternRange).
  bool EndsPattern(State state) const { return endsPattern_[state] != 0; }

  size_t StateCount() const { return links_.size(); }

 private:
  static constexpr State kNoState = ~State{0};
  static constexpr uint16_t kInNoPattern = 0;  // the symbol of such bytes
  // Up to this many transitions a state's are searched one by one; a
  // state with more has a dense row, indexed by symbol.
  static constexpr uint32_t kFewEdges = 6;

  // A state's transitions: the first one in place (most states have one),
  // the others searched one by one, or all in a dense row when many.
  struct Links {
    State failure;
    uint16_t count;        // transitions
    uint16_t firstSymbol;  // the first transition's symbol and target
    State firstTarget;
    uint32_t more;  // the others' first edge, or the state's dense row
  };

  State Child(State state, uint16_t symbol) const {
    // (A state without transitions has kInNoPattern as its first symbol,
    // which is never asked for.)
    const Links& links = links_[state];
    if (links.firstSymbol == symbol) return links.firstTarget;
    if (links.count <= 1) return kNoState;
    if (links.count > kFewEdges) return rows_[links.more + symbol];
    const uint16_t* symbols = edgeSymbol_.data() + links.more;
    for (uint32_t i = 0; i + 1 < links.count; ++i) {
      if (symbols[i] == symbol) return edgeTarget_[links.more + i];
    }
    return kNoState;
  }

  void BuildTrie(const std::vector<std::string_view>& patterns);
  void ListChildren();
  void NumberSymbols();
  void LinkFailures();
  void RankInPreorder();
  void LayOutTransitions();

  // Bytes are read as symbols: the bytes of the patterns numbered from 1
  // (in byte order), every other byte 0, which leads to kStart from any
  // state. Rows and searches are then only as wide as the patterns'
  // alphabet.
  std::array<uint16_t, 256> symbol_{};
  size_t symbols_ = 1;
  std::array<State, 257> fromStart_{};  // by symbol: the state used most
  std::vector<Links> links_;
  std::vector<uint16_t> edgeSymbol_;  // each state's other edges, by symbol
  std::vector<State> edgeTarget_;
  std::vector<State> rows_;  // the dense rows, kNoState where none
  std::vector<uint32_t> rank_;
  std::vector<State> stateOfRank_;
  std::vector<uint32_t> subtreeSize_;  // in the failure-link tree
  std::vector<State> patternState_;
  std::vector<char> endsPattern_;
  // Only while building, kept for the next build: the states' parents
  // and bytes, their children (those of s at [firstChild[s],
  // firstChild[s + 1])), their failure links, the states in breadth-first
  // order, and working space.
  struct BuildSpace {
    std::vector<State> parent;
    std::vector<unsigned char> byte;
    std::vector<uint32_t> firstChild;
    std::vector<State> children;
    std::vector<State> failure;
    std::vector<State> byDepth;
    std::vector<State> path;
    std::vector<uint32_t> work;  // one step's own use
  };
  BuildSpace build_;
};

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_REMOVAL_AUTOMATON_H_
