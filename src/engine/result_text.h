// resultText: the one engine-owned text handed to the host (the matched
// definition list of a classification, the text of NormalizeEmail). Each
// producing call frees the previous text; the host never frees it.
#ifndef SIGSPAM_ENGINE_RESULT_TEXT_H_
#define SIGSPAM_ENGINE_RESULT_TEXT_H_

#include <string_view>

namespace sigspam {

// Replaces the engine-owned result text with a copy of `text` and returns
// it. The previous text is freed. Safe to call from several threads; a
// pointer returned to one caller becomes invalid at the next call.
const char* StoreResultText(std::string_view text);

// Frees the result text (used by tests to start from a clean state).
void ReleaseResultText();

}  // namespace sigspam

#endif  // SIGSPAM_ENGINE_RESULT_TEXT_H_
