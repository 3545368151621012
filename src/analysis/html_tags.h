// Tag rewriting: every tag from "<" to ">" is deleted, except that a link
// keeps its target as "(" target ")" and an image its source as
// "{" source "}". Link targets lose what precedes an "hm___action"
// parameter, a redirected link keeps only its query part, and URL escapes
// are decoded, so that definitions can match link destinations as text.
#ifndef SIGSPAM_ANALYSIS_HTML_TAGS_H_
#define SIGSPAM_ANALYSIS_HTML_TAGS_H_

#include <string>
#include <string_view>

namespace sigspam {

// Links through this redirector are cut down to their query part.
inline constexpr std::string_view kRedirectorFragment = "www.google.com/";

// Removes CR and LF, rewrites every tag (the search resumes at the start of
// each replacement, so a "<" inside a link's replacement opens a tag in
// turn), then removes "[]" and afterwards "{}". The text is expected in
// lower case.
void RewriteTags(std::string* text);

// RewriteTags followed by FinalStrip (text_strip.h), in one pass. The
// normaliser uses it when no omission text sits between the two steps.
void RewriteTagsAndStrip(std::string* text);

// Deletes spaces (0x20 only) from the start of `s`.
void StripLeadingSpaces(std::string* s);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_HTML_TAGS_H_
