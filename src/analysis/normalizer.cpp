#include "analysis/normalizer.h"

namespace sigspam {

// Placeholder until the pipeline exists: the text is left as it is.
void NormalizeText(std::string* /*text*/, const char* /*to*/, const char* /*cc*/,
                   const char* /*from*/, const char* /*replyTo*/) {}

}  // namespace sigspam
