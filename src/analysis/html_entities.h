// Character references: normalisation of numeric references and decoding
// of numeric and named references. The text is expected in lower case.
//
// Both operations give exactly the result of the step-by-step definition
// (a whole-text replacement per numeric code from 32 to 255, then one per
// row of the named table, each left to right without rescanning), including
// its sequential effects, in a few linear passes.
#ifndef SIGSPAM_ANALYSIS_HTML_ENTITIES_H_
#define SIGSPAM_ANALYSIS_HTML_ENTITIES_H_

#include <string>

namespace sigspam {

// "&#x" loses its "x" (the digits are then read as decimal), leading zeros
// after "&#" go, and "&#;" is removed.
void NormalizeNumericEntities(std::string* text);

// Decodes "&#N;" for N from 32 to 255 (the byte, lower-cased), then, when
// the text holds both "&" and ";", the named references of the table in
// row order.
void DecodeEntities(std::string* text);

// NormalizeNumericEntities, DecodeEntities, NormalizeNumericEntities: the
// normaliser's steps 5 to 7, with the passes that cannot change the text
// left out.
void NormalizeAndDecodeEntities(std::string* text);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_HTML_ENTITIES_H_
