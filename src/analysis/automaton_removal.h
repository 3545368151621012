// The ordered removal for many texts that occur many times: a pass costs
// what it removes instead of the size of the text.
//
// The text keeps its original bytes and a bit per byte telling whether it
// is still there; it is compacted once, at the end (tracked_text.h). For
// every byte still there, the state of a search automaton over all the
// texts (removal_automaton.h) reached at it, reading the current text
// from its start, is kept, and the positions where some text ends are
// filed by that state (position_buckets.h). A pass for text t takes the
// positions whose state says that t ends there (one range of states):
// exactly t's occurrences in the current text. It removes the leftmost
// non-overlapping ones, as ReplaceAll does, then reads the text again
// from each join it made, only until the state read equals the state kept:
// the automaton being deterministic, every later state up to the next
// join is then unchanged. So a text that a removal forms across a join is
// found by the later passes, and not by the pass that formed it.
//
// Cost, for a text of n bytes and m removals of texts of S bytes in all,
// the longest L bytes long, when the passes find r_1 ... r_m occurrences
// and make J joins in all:
//   O(S) to build the automaton (and sort the texts when they are not);
//   O(n) to read the text once and to compact it;
//   O(r_i log r_i) for pass i: its occurrences are sorted (by digits once
//     there are many). A pass finds at most twice as many as it removes
//     bytes (an occurrence left out overlaps one removed), so the r_i sum
//     to at most 2n; a pass that finds nothing costs O(log S);
//   O(J * L) for the re-readings in the worst case, J <= n: a state can
//     differ from the one kept only while the text it stands for reaches
//     back across the join, so a re-reading stops within L bytes of the
//     last join it crossed (with at most L failure links at its first
//     byte). On mail it stops after a few bytes, at the first separator
//     that no text spans.
// Memory: about 4.3 bytes per byte of the text plus 4 per position where
// a text ends, and O(S) for the automaton.
#ifndef SIGSPAM_ANALYSIS_AUTOMATON_REMOVAL_H_
#define SIGSPAM_ANALYSIS_AUTOMATON_REMOVAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sigspam {

// Whether RemoveWithAutomaton takes a text, or texts in all, of `size`
// bytes (positions and states are 32-bit numbers).
bool FitsAutomatonRemoval(size_t size);

// For each k of `order` in turn, the same as ReplaceAll(text, patterns[k],
// ""). `patterns` must be distinct and non-empty and fit together, as the
// text must. Any thread; each thread keeps its own working space between
// calls, given back after a text of more than 4 MB.
void RemoveWithAutomaton(std::string* text, const std::vector<std::string_view>& patterns,
                         const std::vector<uint32_t>& order);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_AUTOMATON_REMOVAL_H_
