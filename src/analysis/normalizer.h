// The text normaliser: turns a message text and its four address fields
// into the canonical text the signature matcher reads.
#ifndef SIGSPAM_ANALYSIS_NORMALIZER_H_
#define SIGSPAM_ANALYSIS_NORMALIZER_H_

#include <string>

namespace sigspam {

// Rewrites *text in place. The address fields are NUL-terminated and never
// null. Reads the published omission list: the caller holds the
// definitions lock (when the engine's locks are in use).
void NormalizeText(std::string* text, const char* to, const char* cc, const char* from,
                   const char* replyTo);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_NORMALIZER_H_
