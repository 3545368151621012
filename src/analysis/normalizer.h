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

// Rewrites *text in place, in these steps:
//   1. ASCII letters lowered (ToLowerAscii);
//   2. "{", "}", "(", ")" dropped (RemoveCharacters);
//   3. markup blocks removed (RemoveAllMarkupBlocks, html_markup.h);
//   4. each omitted text removed, in list order (ReplaceAll);
//   5. numeric references normalised (NormalizeNumericEntities);
//   6. references decoded (DecodeEntities);
//   7. numeric references normalised again;
//   8. the addresses of to, cc, from, reply-to removed (RemoveAddressList);
//   9. tags rewritten (RewriteTags, html_tags.h);
//  10. the omitted texts removed again;
//  11. the final strip (FinalStrip, text_strip.h).
// The address fields are NUL-terminated and never null. The omitted texts
// are given in list order, as stored (letters already lowered). Reads no
// engine state; any thread may call it.
void NormalizeText(std::string* text, const char* to, const char* cc, const char* from,
                   const char* replyTo, const std::vector<std::string>& omittedTexts);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_NORMALIZER_H_
