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
#include "definitions/definition_store.h"

namespace sigspam {
namespace {

bool IsMessageBracket(char c) { return c == '{' || c == '}' || c == '(' || c == ')'; }

// Which bytes the later steps look for occur in the text.
struct TextBytes {
  bool lessThan = false;   // markup blocks and tags start with "<"
  bool ampersand = false;  // every character reference starts with "&"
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
    seen |= (c == '<' ? 1u : 0u) | (c == '&' ? 2u : 0u);
    data[write] = c;
    write += IsMessageBracket(c) ? 0 : 1;
  }
  text->resize(write);
  TextBytes bytes;
  bytes.lessThan = (seen & 1) != 0;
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
                   const char* replyTo) {
  // One snapshot serves both omission steps: the caller holds the
  // definitions lock for the whole call, so the list cannot change between
  // them.
  std::vector<std::string> omittedTexts;
  SnapshotOmittedTexts(&omittedTexts);
  NormalizeText(text, to, cc, from, replyTo, omittedTexts);
}

void NormalizeText(std::string* text, const char* to, const char* cc, const char* from,
                   const char* replyTo, const std::vector<std::string>& omittedTexts) {
  const TextBytes seen = LowerAndDropBrackets(text);
  // Block removal and omission removal only delete bytes, so a "<" or "&"
  // absent now stays absent until the reference decoding.
  if (seen.lessThan) RemoveAllMarkupBlocks(text);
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
