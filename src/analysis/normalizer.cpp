#include "analysis/normalizer.h"

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/address_removal.h"
#include "analysis/html_entities.h"
#include "analysis/html_markup.h"
#include "analysis/html_tags.h"
#include "analysis/text_primitives.h"
#include "analysis/text_strip.h"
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
  size_t read = 0;
  size_t write = 0;
  TextBytes seen;
#if defined(__SSE2__)
  // Sixteen bytes at a time; a block holding a bracket (rare) is finished
  // byte by byte. The write position never passes the read position, so a
  // block can be stored before the next one is read.
  const __m128i letterBias = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i letterLimit = _mm_set1_epi8(static_cast<char>(0x80 + 26 - 0x100));
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('('), close = _mm_set1_epi8(')');
  const __m128i openBrace = _mm_set1_epi8('{'), closeBrace = _mm_set1_epi8('}');
  const __m128i lessThan = _mm_set1_epi8('<'), ampersand = _mm_set1_epi8('&');
  __m128i found = _mm_setzero_si128();  // 0xFF where "<" or "&" was seen
  for (; read + 16 <= n; read += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + read));
    const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(block, letterBias), letterLimit);
    block = _mm_add_epi8(block, _mm_and_si128(upper, caseBit));
    found = _mm_or_si128(found, _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(block, lessThan), _mm_set1_epi8(1)),
                                             _mm_and_si128(_mm_cmpeq_epi8(block, ampersand), _mm_set1_epi8(2))));
    const __m128i brackets =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, open), _mm_cmpeq_epi8(block, close)),
                     _mm_or_si128(_mm_cmpeq_epi8(block, openBrace), _mm_cmpeq_epi8(block, closeBrace)));
    if (_mm_movemask_epi8(brackets) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + write), block);
      write += 16;
    } else {
      alignas(16) char lowered[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(lowered), block);
      for (char c : lowered) {
        data[write] = c;
        write += IsMessageBracket(c) ? 0 : 1;
      }
    }
  }
  alignas(16) uint8_t flags[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(flags), found);
  for (uint8_t f : flags) {
    seen.lessThan = seen.lessThan || (f & 1) != 0;
    seen.ampersand = seen.ampersand || (f & 2) != 0;
  }
#endif
  for (; read < n; ++read) {
    const char c = LowerAsciiByte(data[read]);
    seen.lessThan = seen.lessThan || c == '<';
    seen.ampersand = seen.ampersand || c == '&';
    data[write] = c;
    write += IsMessageBracket(c) ? 0 : 1;
  }
  text->resize(write);
  return seen;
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
  const TextBytes seen = LowerAndDropBrackets(text);
  // Block removal and omission removal only delete bytes, so a "<" or "&"
  // absent now stays absent until the reference decoding.
  if (seen.lessThan) RemoveAllMarkupBlocks(text);
  RemoveOmissions(text, omittedTexts);
  if (seen.ampersand) {
    NormalizeNumericEntities(text);
    DecodeEntities(text);
    NormalizeNumericEntities(text);
  }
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
