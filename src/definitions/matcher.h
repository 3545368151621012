// The signature matcher.
#ifndef SIGSPAM_DEFINITIONS_MATCHER_H_
#define SIGSPAM_DEFINITIONS_MATCHER_H_

#include <string>
#include <string_view>

namespace sigspam {

// Matches a normalised text against the store; stops at the first matching
// definition. Clears *resultList, then on a match appends "<id>," to it,
// stores the ID in *definitionId and returns true. The caller holds the
// definitions lock.
bool MatchDefinitions(std::string_view text, int multiplier, std::string* resultList,
                      int* definitionId);

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_MATCHER_H_
