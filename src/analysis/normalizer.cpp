#include "analysis/normalizer.h"

#include <string_view>

#include "analysis/address_removal.h"
#include "analysis/html_entities.h"
#include "analysis/html_markup.h"
#include "analysis/html_tags.h"
#include "analysis/ordered_removal.h"
#include "analysis/text_primitives.h"
#include "analysis/text_strip.h"
#include "analysis/vector_kernels.h"

namespace sigspam {
namespace {

bool IsMessageBracket(char c) { return c == '{' || c == '}' || c == '(' || c == ')'; }

// What the later steps look for that occurs in the text.
struct TextBytes {
  bool blockStart = false;  // maybe an opening marker of a markup block
  bool ampersand = false;   // every character reference starts with "&"
};

// Steps 1 and 2 together: lower-case every byte and drop the brackets of
// the message itself ("{", "}", "(", ")"), which the pipeline reserves for
// link targets and image sources. Notes on the way whether "<" and "&"
// occur, so that the steps that act only on them can be skipped.
TextBytes LowerAndDropBrackets(std::string* text) {
  char* data = text->data();
  const size_t n = text->size();
  size_t write = 0;
  unsigned seen = 0;
  size_t read = LowerAndDropBracketBlocks(data, n, &write, &seen);
  for (; read < n; ++read) {
    const char c = LowerAsciiByte(data[read]);
    if (c == '<') {
      seen |= 1;
      const char next = read + 1 < n ? LowerAsciiByte(data[read + 1]) : 0;
      if (next == 'h' || next == 's' || next == 'x' || next == 'o') seen |= 4;
    }
    if (c == '&') seen |= 2;
    if (IsMessageBracket(c)) seen |= 8;
    data[write] = c;
    write += IsMessageBracket(c) ? 0 : 1;
  }
  text->resize(write);
  TextBytes bytes;
  // Every opening marker is "<" and one of those letters. A dropped bracket
  // may have joined a "<" to one, so then any "<" counts.
  bytes.blockStart = (seen & 4) != 0 || ((seen & 8) != 0 && (seen & 1) != 0);
  bytes.ampersand = (seen & 2) != 0;
  return bytes;
}

void RemoveOmissions(std::string* text, const std::vector<std::string>& omittedTexts) {
  if (omittedTexts.empty()) return;
  static thread_local std::vector<std::string_view> views;
  views.assign(omittedTexts.begin(), omittedTexts.end());
  RemoveInOrder(text, views);
}

}  // namespace

void NormalizeText(std::string* text, const char* to, const char* cc, const char* from,
                   const char* replyTo, const std::vector<std::string>& omittedTexts) {
  const TextBytes seen = LowerAndDropBrackets(text);
  // Block removal and omission removal only delete bytes, so an "&" absent
  // now stays absent until the reference decoding.
  if (seen.blockStart) RemoveAllMarkupBlocks(text);
  RemoveOmissions(text, omittedTexts);
  if (seen.ampersand) NormalizeAndDecodeEntities(text);
  RemoveAddressLists(text, to, cc, from, replyTo);
  if (omittedTexts.empty()) {
    // Nothing happens between the tag rewriting and the final strip.
    RewriteTagsAndStrip(text);
  } else {
    RewriteTags(text);
    RemoveOmissions(text, omittedTexts);
    FinalStrip(text);
  }
}

}  // namespace sigspam
