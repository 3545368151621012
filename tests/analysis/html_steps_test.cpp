// The HTML steps of the normaliser on their own (markup blocks, numeric
// normalisation, reference decoding, tag rewriting), checked on both the
// production code and the literal reference. The cases are the sequential
// effects that a faster implementation could lose.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "analysis/html_markup.h"
#include "normalizer_implementations.h"

namespace sigspam {
namespace {

using testing::kProduction;
using testing::kReference;
using testing::NormalizerImplementation;

enum class Step { kHead, kStyle, kXml, kObject, kNumeric, kDecode, kTags, kLeadingSpaces };

struct StepCase {
  const char* name;
  Step step;
  std::string input;
  std::string expected;
};

void RunStep(const NormalizerImplementation& impl, Step step, std::string* text) {
  switch (step) {
    case Step::kHead:
    case Step::kStyle:
    case Step::kXml:
    case Step::kObject: {
      const MarkupBlock& block = kMarkupBlocks[static_cast<int>(step)];
      impl.removeMarkupBlocks(text, block.open, block.close);
      break;
    }
    case Step::kNumeric:
      impl.normalizeNumericEntities(text);
      break;
    case Step::kDecode:
      impl.decodeEntities(text);
      break;
    case Step::kTags:
      impl.rewriteTags(text);
      break;
    case Step::kLeadingSpaces:
      impl.stripLeadingSpaces(text);
      break;
  }
}

const StepCase kCases[] = {
    // Markup blocks.
    {"HeadBlock", Step::kHead, "x<head><title>t</title></head>y", "xy"},
    {"BlockWithoutClosingMarkerStays", Step::kHead, "x<head>y", "x<head>y"},
    {"UnclosedBlockAfterAClosedOne", Step::kStyle, "<style>a</style>b<style>c", "b<style>c"},
    {"LongerTagNameOpensTheBlock", Step::kHead, "<header>a</head>b", "b"},
    {"BlocksDoNotNest", Step::kHead, "<head>a<head>b</head>c</head>d", "c</head>d"},
    // Deleting the inner block joins "<he" and "ad>" into a new opening marker.
    {"JoinFormsAnOpeningMarker", Step::kHead, "<he<head>x</head>ad>y</head>z", "z"},
    {"EveryClosedBlockGoes", Step::kObject, "<object a>1</object>2<object>3</object>4", "24"},
    {"XmlBlock", Step::kXml, "a<xml>b</xml>", "a"},

    // Numeric normalisation.
    {"HexLosesItsX", Step::kNumeric, "&#x41;", "&#41;"},
    {"LeadingZerosGo", Step::kNumeric, "&#0065;", "&#65;"},
    {"ZerosOnlyGoEntirely", Step::kNumeric, "&#0000;", ""},
    {"ZerosAfterTheX", Step::kNumeric, "&#x0041;", "&#41;"},
    // Only an "x" right after "&#" goes: after the zeros it stays.
    {"XAfterZerosStays", Step::kNumeric, "&#0x41;", "&#x41;"},
    {"OnlyOneXGoes", Step::kNumeric, "&#xx41;", "&#x41;"},
    {"EmptyReferenceGoes", Step::kNumeric, "a&#;b&#x;c", "abc"},
    // Removing "&#;" joins "&" and "#;", which that pass does not see again.
    {"EmptyReferenceRemovalDoesNotRescan", Step::kNumeric, "&&#;#;", "&#;"},

    // Numeric decoding.
    {"DecimalReference", Step::kDecode, "&#41;", ")"},
    {"DecodedLettersAreLowered", Step::kDecode, "&#65;&#97;", "aa"},
    {"HighCodesGiveTheRawByte", Step::kDecode, "&#200;&#255;", "\xC8\xFF"},
    {"CodesOutsideTheRangeStay", Step::kDecode, "&#31;&#256;&#8364;", "&#31;&#256;&#8364;"},
    {"LeadingZeroIsNotDecoded", Step::kDecode, "&#065;", "&#065;"},
    // "&#38;" gives "&", forming "&#65;": decoded later in the same loop.
    {"FormedReferenceWithHigherCodeIsDecoded", Step::kDecode, "&#38;#65;", "a"},
    {"FormedReferenceWithLowerCodeStays", Step::kDecode, "&#38;#35;", "&#35;"},
    {"FormedReferenceWithSameCodeStays", Step::kDecode, "&#38;#38;", "&#38;"},
    // "#" from code 35 forms "&#51;"; a digit from code 48 forms "&#50;".
    {"DecodedHashFormsAReference", Step::kDecode, "&&#35;51;", "3"},
    {"DecodedDigitFormsAReference", Step::kDecode, "&#5&#48;;", "2"},
    // The ";" of code 59 forms "&#52;", whose code is lower: it stays.
    {"FormedReferenceBelowTheFormingCode", Step::kDecode, "&#52&#59;", "&#52;"},
    {"NumericThenNamed", Step::kDecode, "&#38;lt;", "<"},

    // Named decoding.
    {"NamedReferences", Step::kDecode, "&amp;&nbsp;&eacute;&sup2;", "& \xE9\xB2"},
    {"AmpLtInRowOrder", Step::kDecode, "&amp;lt;", "<"},
    {"AmpAmpOnce", Step::kDecode, "&amp;amp;", "&amp;"},
    // "&quot;" (row 3) has passed when "&amp;" (row 7) forms it.
    {"FormedEarlierRowStays", Step::kDecode, "&amp;quot;", "&quot;"},
    // "&dollar;" also stands at row 89, after row 7.
    {"DuplicateRowDecodesLater", Step::kDecode, "&amp;dollar;&amp;bsol;&amp;tilde;", "$\\~"},
    // "&semi;" (row 19) ends "&lt;" (row 20) but not "&colon;" (row 18).
    {"SemiFormsLaterRowsOnly", Step::kDecode, "&lt&semi;&colon&semi;", "<&colon;"},
    {"AmpAndSemiTogether", Step::kDecode, "&amp;lt&amp;semi;", "<"},
    {"UnknownNamesStay", Step::kDecode, "&foo;&euro;&sup;", "&foo;&euro;&sup;"},
    {"NoSemicolonNoNamedPass", Step::kDecode, "&amp &lt", "&amp &lt"},

    // Tags.
    {"LinkValueEndsAtADelimiter", Step::kTags, "<a href='p q'>", "(p)"},
    {"ValueOfOnlyDelimitersStays", Step::kTags, "<a href=\"\">", "(\"\")"},
    {"LinkWithoutEqualsTakesTheTag", Step::kTags, "<a href>", "(a)"},
    {"EmptyLinkValueGivesNothing", Step::kTags, "<a href=>", ""},
    {"LinkKeepsFirstToken", Step::kTags, "<a href=\"x\" title=y>", "(x)"},
    {"ImageSource", Step::kTags, "<img src=pic.gif width=1>", "{pic.gif}"},
    {"ImageSourceWithSpaces", Step::kTags, "<img width=1 src = 'x.gif'>", "{x.gif}"},
    {"ImageWithoutAttributes", Step::kTags, "<img>", "{img}"},
    {"ImageWithoutSourceTakesFirstEquals", Step::kTags, "<img alt=a>", "{a}"},
    {"ImageSourceWithoutEqualsTakesTheTag", Step::kTags, "<img a=b src>", "{img}"},
    {"OrdinaryTagsGo", Step::kTags, "<b>bold</b>", "bold"},
    {"OtherAttributeFirstIsOrdinary", Step::kTags, "<a class=x href=y>", ""},
    {"TwoSpacesIsOrdinary", Step::kTags, "<a  href=x>", ""},
    {"LineBreaksGoFirst", Step::kTags, "a\r\nb<a \r\nhref=\"u\"><a\nhref=v>", "ab(u)"},
    {"SquareBracketsLeftByATag", Step::kTags, "a[<br>]b", "ab"},
    // "[]" goes before "{}": "{[]}" loses both, "[{}]" keeps its "[]".
    {"SquarePairFirst", Step::kTags, "{[<b>]}|[{<b>}]", "|[]"},
    {"CommentEndsAtFirstGreaterThan", Step::kTags, "<!-- a > b -->c", " b -->c"},
    {"LessThanWithoutGreaterThanStays", Step::kTags, "x<y", "x<y"},
    {"LinkParameter", Step::kTags, "<a href=x?hm___action=http://y.com/z>", "(http://y.com/z)"},
    {"LinkParameterAtTheEnd", Step::kTags, "<a href=hm___action>", ""},
    {"Redirector", Step::kTags, "<a href=http://www.google.com/url?q=http%3a%2f%2fspam.com>",
     "(?q=http://spam.com)"},
    {"RedirectorWithoutQuery", Step::kTags, "<a href=www.google.com/path>",
     "(www.google.com/path)"},
    {"QueryBeforeTheRedirectorIsIgnored", Step::kTags, "<a href=a?b=www.google.com/c>",
     "(a?b=www.google.com/c)"},
    {"EscapedAmpersand", Step::kTags, "<a href=a%26amp%3bb>", "(a&b)"},
    // "%25" gives "%": what it forms is decoded by later rows only.
    {"PercentFormsALaterRow", Step::kTags, "<a href=a%2526amp%3bb%252b>", "(a&b+)"},
    {"PercentFormsAnEarlierRow", Step::kTags, "<a href=a%253ab>", "(a%3ab)"},
    // Row 23 turns "%3b" into ";" first: no "<" or ">" comes out.
    {"EscapedAngleBracketsStay", Step::kTags, "<a href=x%26lt%3by%26gt%3b>", "(x%26lt;y%26gt;)"},
    // The search resumes inside the replacement: its "<" opens the next
    // tag, which runs to the following ">".
    {"LinkReplacementOpensATag", Step::kTags, "<a href=x<b>y>z", "(xz"},
    {"ImageReplacementOpensATag", Step::kTags, "<img src=a<b>c>d", "{ad"},
    {"ReplacementOpensAnUnclosedTag", Step::kTags, "<a href=x<b>y", "(x<b)y"},

    // Attribute values.
    {"LeadingSpacesGo", Step::kLeadingSpaces, "  a b", "a b"},
    {"OnlySpaces", Step::kLeadingSpaces, "   ", ""},
    {"TabIsNotASpace", Step::kLeadingSpaces, "\ta", "\ta"},
};

class HtmlStepTest
    : public ::testing::TestWithParam<std::tuple<const NormalizerImplementation*, StepCase>> {};

TEST_P(HtmlStepTest, GivesTheDefinedText) {
  const auto& [impl, c] = GetParam();
  std::string text = c.input;
  RunStep(*impl, c.step, &text);
  EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HtmlStepTest,
                         ::testing::Combine(::testing::Values(&kProduction, &kReference),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// The block step takes any markers; empty ones follow the same rounds
// (an empty opening marker is found at the start of the text), and so do
// markers that a deletion forms across its join.
TEST(RemoveMarkupBlocksTest, AnyMarkersFollowTheRounds) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "x", "axbxc"},
      {"", "", "abc"},
      {"a", "", "bab"},
      {"ab", "ab", "xababyabz"},
      // Markers that deleting a block joins together, at either side.
      {"<head", "</head>", "<he<head>x</head>ad>y</head>z"},
      {"<head", "</head>", "a<head>1</head><head>2</head>b<he<head></head>ad</head>c"},
      {"<style", "</style>", "<st<style>s</style>yle>a</style><style>"}};
  for (const auto& [open, close, input] : cases) {
    std::string production = input;
    std::string literal = input;
    kProduction.removeMarkupBlocks(&production, open, close);
    kReference.removeMarkupBlocks(&literal, open, close);
    EXPECT_EQ(production, literal) << open << " " << close << " " << input;
  }
}

}  // namespace
}  // namespace sigspam
