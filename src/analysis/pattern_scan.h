// Which of several byte strings occur in a text, in one pass over it. The
// address removal uses it to skip, in one go, every removal whose text is
// absent.
#ifndef SIGSPAM_ANALYSIS_PATTERN_SCAN_H_
#define SIGSPAM_ANALYSIS_PATTERN_SCAN_H_

#include <string_view>
#include <vector>

namespace sigspam {

// Sets (*present)[k] to whether patterns[k] occurs in `text`. Patterns must
// not be empty. `present` is resized to the number of patterns.
void FindPresentPatterns(std::string_view text, const std::vector<std::string_view>& patterns,
                         std::vector<char>* present);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_PATTERN_SCAN_H_
