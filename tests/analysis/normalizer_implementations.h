// The production normaliser and the literal reference behind one interface,
// so that the behaviour tests hold both to the same expected texts.
#ifndef SIGSPAM_TESTS_ANALYSIS_NORMALIZER_IMPLEMENTATIONS_H_
#define SIGSPAM_TESTS_ANALYSIS_NORMALIZER_IMPLEMENTATIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "analysis/address_removal.h"
#include "analysis/html_entities.h"
#include "analysis/html_markup.h"
#include "analysis/html_tags.h"
#include "analysis/normalizer.h"
#include "analysis/text_primitives.h"
#include "analysis/text_strip.h"
#include "reference/normalizer_reference.h"

namespace sigspam::testing {

// Holds one implementation as a table of function pointers, so each parameterised behaviour test
// calls the same member on kProduction and on kReference and checks both against one expected
// text; name becomes the test-name prefix.
struct NormalizerImplementation {
  const char* name;
  // Normalises the text in place from the to, cc, from and reply-to fields, then removes the
  // omitted texts in list order.
  void (*normalizeText)(std::string*, const char*, const char*, const char*, const char*,
                        const std::vector<std::string>&);
  // Replaces each occurrence of the second argument with the third, left to right, without
  // rescanning inserted text.
  void (*replaceAll)(std::string*, std::string_view, std::string_view);
  void (*removeMarkupBlocks)(std::string*, std::string_view, std::string_view);
  void (*normalizeNumericEntities)(std::string*);
  void (*decodeEntities)(std::string*);
  void (*rewriteTags)(std::string*);
  void (*stripLeadingSpaces)(std::string*);
  void (*removeAddressList)(std::string*, const char*);
  void (*finalStrip)(std::string*);
};

// Captureless lambdas adapt NormalizeText and ReplaceAll to the pointer types; the other members
// are taken by name.
inline const NormalizerImplementation kProduction = {
    "Production",
    [](std::string* t, const char* to, const char* cc, const char* from, const char* replyTo,
       const std::vector<std::string>& omitted) {
      NormalizeText(t, to, cc, from, replyTo, omitted);
    },
    [](std::string* s, std::string_view from, std::string_view to) { ReplaceAll(s, from, to); },
    RemoveMarkupBlocks,
    NormalizeNumericEntities,
    DecodeEntities,
    RewriteTags,
    StripLeadingSpaces,
    RemoveAddressList,
    FinalStrip,
};

// Every member is a reference function named directly, so each must match its member's signature
// exactly.
inline const NormalizerImplementation kReference = {
    "Reference",
    reference::NormalizeText,
    reference::ReplaceAll,
    reference::RemoveMarkupBlocks,
    reference::NormalizeNumericEntities,
    reference::DecodeEntities,
    reference::RewriteTags,
    reference::StripLeadingSpaces,
    reference::RemoveAddressList,
    reference::FinalStrip,
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_ANALYSIS_NORMALIZER_IMPLEMENTATIONS_H_
