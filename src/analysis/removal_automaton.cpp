#include "analysis/removal_automaton.h"

#include <algorithm>
#include <numeric>

namespace sigspam {

void RemovalAutomaton::Build(const std::vector<std::string_view>& patterns) {
  BuildTrie(patterns);
  LinkFailures();
  RankInPreorder();
  LayOutTransitions();
}

// The trie of the patterns, from the patterns in sorted order: each one
// shares with the one before it the path of their common prefix and adds
// its own rest, so states come out in preorder with children by byte.
void RemovalAutomaton::BuildTrie(const std::vector<std::string_view>& patterns) {
  std::vector<uint32_t>& order = build_.work;
  order.resize(patterns.size());
  std::iota(order.begin(), order.end(), 0);
  if (!std::is_sorted(patterns.begin(), patterns.end())) {
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return patterns[a] < patterns[b]; });
  }
  size_t longest = 0;
  for (std::string_view p : patterns) longest = std::max(longest, p.size());
  std::vector<State>& path = build_.path;  // the previous pattern's states
  path.assign(longest + 1, kStart);
  std::vector<State>& parent = build_.parent;
  std::vector<unsigned char>& byte = build_.byte;
  parent.assign(1, kStart);
  byte.assign(1, 0);
  patternState_.assign(patterns.size(), kStart);
  std::string_view previous;
  for (const uint32_t k : order) {
    const std::string_view p = patterns[k];
    size_t shared = 0;
    while (shared < p.size() && shared < previous.size() && p[shared] == previous[shared]) {
      ++shared;
    }
    for (size_t d = shared; d < p.size(); ++d) {
      path[d + 1] = static_cast<State>(parent.size());
      parent.push_back(path[d]);
      byte.push_back(static_cast<unsigned char>(p[d]));
    }
    patternState_[k] = path[p.size()];
    previous = p;
  }
  ListChildren();
  NumberSymbols();
}

// The children of each state, in creation order (which is by byte).
void RemovalAutomaton::ListChildren() {
  const std::vector<State>& parent = build_.parent;
  const size_t count = parent.size();
  std::vector<uint32_t>& firstChild = build_.firstChild;
  firstChild.assign(count + 1, 0);
  for (size_t t = 1; t < count; ++t) ++firstChild[parent[t] + 1];
  std::partial_sum(firstChild.begin(), firstChild.end(), firstChild.begin());
  build_.children.resize(count - 1);
  std::vector<uint32_t>& fill = build_.work;
  fill.assign(firstChild.begin(), firstChild.end() - 1);
  for (size_t t = 1; t < count; ++t) build_.children[fill[parent[t]]++] = static_cast<State>(t);
}

void RemovalAutomaton::NumberSymbols() {
  symbol_.fill(kInNoPattern);
  for (size_t t = 1; t < build_.byte.size(); ++t) symbol_[build_.byte[t]] = 1;
  symbols_ = 1;
  for (uint16_t& symbol : symbol_) {
    if (symbol != kInNoPattern) symbol = static_cast<uint16_t>(symbols_++);
  }
}

// Failure links in breadth-first order: a state's link is the longest
// proper suffix of its text that is a state, found from its parent's link.
void RemovalAutomaton::LinkFailures() {
  const std::vector<State>& parent = build_.parent;
  const std::vector<unsigned char>& byte = build_.byte;
  const std::vector<uint32_t>& firstChild = build_.firstChild;
  const std::vector<State>& children = build_.children;
  // The child of s by `b`, or kNoState; children are in order of byte.
  auto child = [&](State s, unsigned char b) {
    const auto first = children.begin() + firstChild[s];
    const auto last = children.begin() + firstChild[s + 1];
    const auto at =
        std::lower_bound(first, last, b, [&](State c, unsigned char v) { return byte[c] < v; });
    return at != last && byte[*at] == b ? *at : kNoState;
  };
  std::vector<State>& failure = build_.failure;
  std::vector<State>& byDepth = build_.byDepth;
  failure.assign(parent.size(), kStart);
  byDepth.assign(1, kStart);
  byDepth.reserve(parent.size());
  for (size_t i = 0; i < byDepth.size(); ++i) {
    const State s = byDepth[i];
    byDepth.insert(byDepth.end(), children.begin() + firstChild[s],
                   children.begin() + firstChild[s + 1]);
    if (s == kStart || parent[s] == kStart) continue;  // depth 1 links to the start
    for (State candidate = failure[parent[s]];; candidate = failure[candidate]) {
      const State to = child(candidate, byte[s]);
      if (to != kNoState) {
        failure[s] = to;
        break;
      }
      if (candidate == kStart) break;
    }
  }
}

// Ranks the states in preorder of the failure-link tree. A state's link is
// shallower than the state, so subtree sizes add up from the deepest
// states and ranks are handed out from the shallowest ones.
void RemovalAutomaton::RankInPreorder() {
  const std::vector<State>& failure = build_.failure;
  const std::vector<State>& byDepth = build_.byDepth;
  const size_t count = failure.size();
  subtreeSize_.assign(count, 1);
  for (size_t i = count; i-- > 1;) subtreeSize_[failure[byDepth[i]]] += subtreeSize_[byDepth[i]];
  rank_.assign(count, 0);
  std::vector<uint32_t>& nextFree = build_.work;  // next rank inside a subtree
  nextFree.assign(count, 0);
  nextFree[kStart] = 1;
  for (size_t i = 1; i < count; ++i) {
    const State s = byDepth[i];
    rank_[s] = nextFree[failure[s]];
    nextFree[failure[s]] += subtreeSize_[s];
    nextFree[s] = rank_[s] + 1;
  }
  stateOfRank_.resize(count);
  for (size_t s = 0; s < count; ++s) stateOfRank_[rank_[s]] = static_cast<State>(s);
  // A pattern ends at a state when it is the state's text or ends at the
  // state's link.
  endsPattern_.assign(count, 0);
  for (const State s : patternState_) endsPattern_[s] = 1;
  for (size_t i = 1; i < count; ++i) endsPattern_[byDepth[i]] |= endsPattern_[failure[byDepth[i]]];
}

// The transitions, laid out in the order of the states.
void RemovalAutomaton::LayOutTransitions() {
  const std::vector<unsigned char>& byte = build_.byte;
  const std::vector<uint32_t>& firstChild = build_.firstChild;
  const std::vector<State>& children = build_.children;
  const size_t count = build_.parent.size();
  links_.resize(count);
  edgeSymbol_.clear();
  edgeTarget_.clear();
  rows_.clear();
  fromStart_.fill(kStart);
  for (uint32_t c = firstChild[kStart]; c < firstChild[kStart + 1]; ++c) {
    fromStart_[symbol_[byte[children[c]]]] = children[c];
  }
  links_[kStart] = {kStart, 0, kInNoPattern, kStart, 0};
  for (size_t s = 1; s < count; ++s) {
    const uint32_t first = firstChild[s];
    const uint32_t end = firstChild[s + 1];
    Links& links = links_[s];
    links.failure = build_.failure[s];
    links.count = static_cast<uint16_t>(end - first);
    links.firstSymbol = first < end ? symbol_[byte[children[first]]] : kInNoPattern;
    links.firstTarget = first < end ? children[first] : kStart;
    if (links.count > kFewEdges) {
      links.more = static_cast<uint32_t>(rows_.size());
      rows_.resize(rows_.size() + symbols_, kNoState);
      for (uint32_t c = first; c < end; ++c)
        rows_[links.more + symbol_[byte[children[c]]]] = children[c];
      continue;
    }
    links.more = static_cast<uint32_t>(edgeSymbol_.size());
    for (uint32_t c = first + 1; c < end; ++c) {
      edgeSymbol_.push_back(symbol_[byte[children[c]]]);
      edgeTarget_.push_back(children[c]);
    }
  }
}

}  // namespace sigspam
