// resultText: the engine-owned text handed to the host (the matched
// definition list of a classification, the text of NormalizeEmail). Each
// producing call frees the previous text; the host never frees it.
//
// Each host thread has its own text: a call replaces only the text of its
// own thread, so classifications that run side by side never free a text
// another thread is still reading. On one thread this is the single text
// that every call overwrites.
#ifndef SIGSPAM_ENGINE_RESULT_TEXT_H_
#define SIGSPAM_ENGINE_RESULT_TEXT_H_

#include <string_view>

namespace sigspam {

// Replaces the calling thread's result text with a copy of `text` and
// returns it. The thread's previous text is freed. The pointer stays valid
// until the thread's next call or its end.
const char* StoreResultText(std::string_view text);

// Frees the calling thread's result text (used by tests to start from a
// clean state).
void ReleaseResultText();

}  // namespace sigspam

#endif  // SIGSPAM_ENGINE_RESULT_TEXT_H_
