#include "analysis/normalizer.h"

#include <array>

#include "analysis/address_removal.h"
#include "analysis/html_entities.h"
#include "analysis/html_markup.h"
#include "analysis/html_tags.h"
#include "analysis/text_primitives.h"
#include "analysis/text_strip.h"
#include "definitions/definition_store.h"

namespace sigspam {
namespace {

// Steps 1 and 2 together: lower-case every byte and drop the brackets of
// the message itself ("{", "}", "(", ")"), which the pipeline reserves for
// link targets and image sources.
void LowerAndDropBrackets(std::string* text) {
  static constexpr std::array<bool, 256> kBracket = [] {
    std::array<bool, 256> table{};
    table['{'] = table['}'] = table['('] = table[')'] = true;
    return table;
  }();
  char* data = text->data();
  const size_t n = text->size();
  size_t write = 0;
  for (size_t read = 0; read < n; ++read) {
    const char c = LowerAsciiByte(data[read]);
    data[write] = c;
    write += kBracket[static_cast<unsigned char>(c)] ? 0 : 1;
  }
  text->resize(write);
}

void RemoveOmissions(std::string* text, const std::vector<std::string>& omittedTexts) {
  for (const std::string& omitted : omittedTexts) ReplaceAll(text, omitted, "");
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
  LowerAndDropBrackets(text);
  RemoveAllMarkupBlocks(text);
  RemoveOmissions(text, omittedTexts);
  NormalizeNumericEntities(text);
  DecodeEntities(text);
  NormalizeNumericEntities(text);
  RemoveAddressList(text, to);
  RemoveAddressList(text, cc);
  RemoveAddressList(text, from);
  RemoveAddressList(text, replyTo);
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
