#include "definitions/matcher.h"

namespace sigspam {

// Placeholder until the matcher exists: nothing matches.
bool MatchDefinitions(std::string_view text, int /*multiplier*/, std::string* resultList,
                      int* definitionId) {
  resultList->clear();
  if (text.empty()) return false;
  *definitionId = 0;
  return false;
}

}  // namespace sigspam
