// Removal of several texts one after another, as a series of whole-text
// removals (ReplaceAll by nothing, in list order) would do it. A few texts
// are removed that way, with the searches for texts that cannot occur left
// out; many texts that occur often go through the automaton removal
// (automaton_removal.h), whose passes cost what they remove, so that the
// time stays linear in the text however many texts a host passes.
#ifndef SIGSPAM_ANALYSIS_ORDERED_REMOVAL_H_
#define SIGSPAM_ANALYSIS_ORDERED_REMOVAL_H_

#include <string>
#include <string_view>
#include <vector>

namespace sigspam {

// The same as ReplaceAll(text, t, "") for each t of `texts` in order.
// Empty texts remove nothing. The viewed bytes need to live only through
// the call. Any thread; keeps per-thread scratch space.
void RemoveInOrder(std::string* text, const std::vector<std::string_view>& texts);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_ORDERED_REMOVAL_H_
