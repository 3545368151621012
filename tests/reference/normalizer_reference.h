// Literal reading of the text normaliser: every step written exactly as the
// engine's contract states it, pass by pass, with in-place replacements and
// whole-text searches, and nothing shared with the production code (its own
// tables, its own primitives). It is slow on purpose; the differential tests
// prove the production pipeline byte-identical to it and the benchmark
// measures the production pipeline against it.
#ifndef SIGSPAM_TESTS_REFERENCE_NORMALIZER_REFERENCE_H_
#define SIGSPAM_TESTS_REFERENCE_NORMALIZER_REFERENCE_H_

#include <string>
#include <string_view>
#include <vector>

namespace sigspam::reference {

// Primitives.
void ToLowerAscii(std::string* s);
void ReplaceAll(std::string* s, std::string_view from, std::string_view to);
void RemoveCharacters(std::string* s, std::string_view set);

// HTML steps.
void RemoveMarkupBlocks(std::string* text, std::string_view open, std::string_view close);
void NormalizeNumericEntities(std::string* text);
void DecodeEntities(std::string* text);
void RewriteTags(std::string* text);
void StripLeadingSpaces(std::string* s);

// Address removal for one field, and the final strip.
void RemoveAddressList(std::string* text, const char* field);
void FinalStrip(std::string* text);

// Steps 1 to 11, with the omitted texts given explicitly.
void NormalizeText(std::string* text, const char* to, const char* cc, const char* from,
                   const char* replyTo, const std::vector<std::string>& omittedTexts);

}  // namespace sigspam::reference

#endif  // SIGSPAM_TESTS_REFERENCE_NORMALIZER_REFERENCE_H_
