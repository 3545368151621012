// The text normaliser: turns a message text and its four address fields
// into the canonical text the signature matcher reads, one run of lower-case
// characters without white space, with each link target between "(" and ")"
// and each image source between "{" and "}".
//
// Definitions count bytes of this text, so the result is exactly that of
// the step-by-step definition for every input, whatever shortcuts the
// implementation takes.
#ifndef SIGSPAM_ANALYSIS_NORMALIZER_H_
#define SIGSPAM_ANALYSIS_NORMALIZER_H_

#include <string>
#include <vector>

namespace sigspam {

// Rewrites *text in place. The address fields are NUL-terminated and never
// null. Reads the published omission list: the caller holds the
// definitions lock (when the engine's locks are in use).
void NormalizeText(std::string* text, const char* to, const char* cc, const char* from,
                   const char* replyTo);

// The same with the omitted texts given by the caller (in list order, as
// stored: letters already lowered) instead of read from the store. Touches
// no shared state; any thread may call it.
void NormalizeText(std::string* text, const char* to, const char* cc, const char* from,
                   const char* replyTo, const std::vector<std::string>& omittedTexts);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_NORMALIZER_H_
