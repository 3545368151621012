// Removal of whole markup blocks whose content is not message text (the
// document head, style sheets, XML islands, embedded objects).
#ifndef SIGSPAM_ANALYSIS_HTML_MARKUP_H_
#define SIGSPAM_ANALYSIS_HTML_MARKUP_H_

#include <string>
#include <string_view>

namespace sigspam {

struct MarkupBlock {
  std::string_view open;  // no closing ">": attributes and longer names match
  std::string_view close;
};

// The block pairs in the order the normaliser removes them.
inline constexpr MarkupBlock kMarkupBlocks[] = {
    {"<head", "</head>"},
    {"<style", "</style>"},
    {"<xml", "</xml>"},
    {"<object", "</object>"},
};

// Repeatedly deletes, from the first `open` in the text through the first
// `close` after it, until no opening marker with a closing marker after it
// is left (or a round deletes nothing). Blocks do not nest: each opening
// marker pairs with the first closing marker after it. The text is
// expected in lower case. Takes time linear in the text's length, however
// many blocks it holds.
void RemoveMarkupBlocks(std::string* text, std::string_view open, std::string_view close);

// All four pairs in order; cheap when the text holds none of the markers.
void RemoveAllMarkupBlocks(std::string* text);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_HTML_MARKUP_H_
