// Behaviour of the whole normaliser and of its primitives, address removal
// and final strip, checked on both the production code and the literal
// reference: each expected text below is worked out by hand from the
// normaliser's rules.
#include "analysis/normalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/classification.h"
#include "normalizer_implementations.h"

namespace sigspam {
namespace {

using testing::kProduction;
using testing::kReference;
using testing::NormalizerImplementation;

std::string ImplementationName(
    const ::testing::TestParamInfo<const NormalizerImplementation*>& info) {
  return info.param->name;
}

// ---------------------------------------------------------------------------
// The whole pipeline.

struct PipelineCase {
  const char* name;
  std::string text;
  std::string to, cc, from, replyTo;
  std::vector<std::string> omitted;
  std::string expected;
};

const PipelineCase kPipelineCases[] = {
    {"WorkedExample",
     "<HTML><HEAD><TITLE>T</TITLE></HEAD><BODY>Cheap&nbsp;<A HREF='/buy?now=1'>pills</A> "
     "(50% off)<IMG SRC='x.gif'></BODY></HTML>",
     "",
     "",
     "",
     "",
     {},
     "cheap(buynow1)pills50off{xgif}"},
    {"EmptyTextWhateverTheFields", "", "a@b.com", "c@d.org", "E <e@f.net>", "g", {"x"}, ""},
    {"PunctuationGoes", "Hello, World!", "", "", "", "", {}, "helloworld"},
    {"MessageBracketsGoForGood", "(Call) {now}", "", "", "", "", {}, "callnow"},
    {"TabAndLineBreaksGo", "a\tb\r\nc", "", "", "", "", {}, "abc"},
    // Both entries of a field with stray separators go, and each local part
    // and domain goes wherever it occurs: the local part "c" takes every "c".
    {"AddressesLocalPartsAndDomainsEverywhere",
     "From a.b@mail.example.com, cc c@x.org. Ask a.b at mail.example.com or X.ORG today",
     ";a.b@mail.example.com;,C@x.org",
     "",
     "",
     "",
     {},
     "fromaskatortoday"},
    // After its bracketed part goes the entry is empty: nothing is removed.
    {"BracketOnlyEntryRemovesNothing",
     "john@example.com",
     "<john@example.com>",
     "",
     "",
     "",
     {},
     "john@examplecom"},
    // "john@" and "john" go; the empty domain removes nothing.
    {"AtSignLastGivesNoDomain", "mail john@ or johnny", "john@", "", "", "", {}, "mailorny"},
    // A display name loses its bracketed address and its spaces; what is
    // left ("johnsmith") is removed, and the address itself stays.
    {"DisplayNameIsRemovedWithoutSpaces",
     "Hi JohnSmith and John Smith, js@x.org",
     "",
     "",
     "John Smith <js@x.org>",
     "",
     {},
     "hiandjohnsmithjs@xorg"},
    // Each field is read on its own, in the order to, cc, from, reply-to.
    {"AllFourFields", "ann bob cy dee", "ann", "bob", "cy", "dee", {}, ""},
    // The first omission pass sees "&#70;ree", the second one "free".
    {"OmissionAfterDecodingGoesInTheSecondPass",
     "&#70;REE money, free",
     "",
     "",
     "",
     "",
     {"free"},
     "money"},
    // Omissions are removed in list order: with "ab" first, "aab" would
    // lose "ab" and keep "a".
    {"OmissionsInListOrder", "aab", "", "", "", "", {"b", "ab"}, "aa"},
    {"DollarAndAtSurvive", "Price: $5 @ shop! \"now\"", "", "", "", "", {}, "price$5@shopnow"},
    // "&amp;lt;" becomes "<" and the decoded markup is a tag like any other.
    {"DecodedMarkupIsRewritten",
     "Caf&Eacute; &amp;lt;b&amp;gt;bold",
     "",
     "",
     "",
     "",
     {},
     "caf\xE9"
     "bold"},
    // Rows 25 and 26 never apply: "%3b" has become ";" before them, so the
    // link yields no "<" and ">" and no tag.
    {"EscapedAngleBracketsStayText",
     "<a href=http://x.com/%26lt%3bscript%26gt%3b>go</a>",
     "",
     "",
     "",
     "",
     {},
     "(httpxcom26ltscript26gt)go"},
    // The message's own brackets go before blocks are looked for, so they
    // can join a marker.
    {"DroppedBracketJoinsAMarker", "<(HEAD>x</HE{AD>y", "", "", "", "", {}, "y"},
    {"ScriptIsNotABlock", "<script>var x=1;</script>", "", "", "", "", {}, "varx1"},
    {"CommentEndsAtItsFirstGreaterThan", "<!-- a > b -->c", "", "", "", "", {}, "bc"},
    {"UnclosedTagStays", "a<b", "", "", "", "", {}, "ab"},
    {"ReferenceAboveTheRangeLeavesItsDigits", "&#8364;", "", "", "", "", {}, "8364"},
    // High bytes pass unchanged unless they are in the strip set.
    {"HighBytes", "\xC0\xE9\xF7\xA0\x80\xFF", "", "", "", "", {}, "\xC0\xE9\x80\xFF"},
};

class PipelineTest
    : public ::testing::TestWithParam<std::tuple<const NormalizerImplementation*, PipelineCase>> {};

TEST_P(PipelineTest, GivesTheCanonicalText) {
  const auto& [impl, c] = GetParam();
  std::string text = c.text;
  impl->normalizeText(&text, c.to.c_str(), c.cc.c_str(), c.from.c_str(), c.replyTo.c_str(),
                      c.omitted);
  EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineTest,
                         ::testing::Combine(::testing::Values(&kProduction, &kReference),
                                            ::testing::ValuesIn(kPipelineCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// The engine's store-reading form runs the same pipeline (the store is
// empty here).
TEST(NormalizeTextTest, ReadsThePublishedOmissionList) {
  std::string text = "Hello <b>World</b>!";
  NormalizeWithPublishedOmissions(&text, "", "", "", "");
  EXPECT_EQ(text, "helloworld");
}

// ---------------------------------------------------------------------------
// Primitives.

struct ReplaceCase {
  const char* name;
  std::string text, from, to, expected;
};

const ReplaceCase kReplaceCases[] = {
    // An occurrence formed across the replacement's left edge stays.
    {"NoRescanAfterRemoval", "aabb", "ab", "", "ab"},
    {"NoRescanAfterShrinking", "xaaay", "aa", "a", "xaay"},
    {"Growing", "abab", "ab", "xyz", "xyzxyz"},
    // The inserted text is not searched again, so this ends.
    {"ReplacementHoldsThePattern", "a.b.c", ".", "..", "a..b..c"},
    {"EmptyPatternChangesNothing", "abc", "", "x", "abc"},
    {"NoOccurrence", "abc", "abd", "", "abc"},
    {"WholeText", "abc", "abc", "", ""},
};

class ReplaceAllTest
    : public ::testing::TestWithParam<std::tuple<const NormalizerImplementation*, ReplaceCase>> {};

TEST_P(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning) {
  const auto& [impl, c] = GetParam();
  std::string text = c.text;
  impl->replaceAll(&text, c.from, c.to);
  EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceAllTest,
                         ::testing::Combine(::testing::Values(&kProduction, &kReference),
                                            ::testing::ValuesIn(kReplaceCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param).name;
                         });

TEST(ToLowerAsciiTest, FoldsOnlyAsciiLetters) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string expected = all;
  for (int c = 'A'; c <= 'Z'; ++c) expected[c] = static_cast<char>(c + 32);
  std::string production = all;
  std::string literal = all;
  ToLowerAscii(&production);
  reference::ToLowerAscii(&literal);
  EXPECT_EQ(production, expected);
  EXPECT_EQ(literal, expected);
}

TEST(RemoveCharactersTest, DropsEveryByteOfTheSet) {
  std::string text = std::string("a{b}(c)d\0e", 10);
  RemoveCharacters(&text, std::string_view("{}()\0", 5));
  EXPECT_EQ(text, "abcde");
}

class FinalStripTest : public ::testing::TestWithParam<const NormalizerImplementation*> {};

// What survives, as the rules describe it: letters, digits, "$", "@",
// "(", ")", "{", "}", 0x7F and the high bytes outside the 30 listed.
TEST_P(FinalStripTest, KeepsExactlyTheCanonicalAlphabet) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  GetParam()->finalStrip(&all);
  std::string expected = "$()0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz{}\x7F";
  const std::vector<int> stripped = {0x84, 0x85, 0x86, 0x87, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
                                     0x98, 0x9E, 0xA0, 0xA1, 0xA6, 0xA7, 0xA8, 0xAB, 0xAC, 0xAD,
                                     0xAF, 0xB0, 0xB1, 0xB4, 0xB6, 0xB7, 0xB8, 0xBB, 0xBF, 0xF7};
  for (int c = 0x80; c < 0x100; ++c) {
    if (std::find(stripped.begin(), stripped.end(), c) == stripped.end()) {
      expected.push_back(static_cast<char>(c));
    }
  }
  EXPECT_EQ(all, expected);
}

INSTANTIATE_TEST_SUITE_P(Both, FinalStripTest, ::testing::Values(&kProduction, &kReference),
                         ImplementationName);

// ---------------------------------------------------------------------------
// Address removal on its own.

struct AddressCase {
  const char* name;
  std::string text, field, expected;
};

const AddressCase kAddressCases[] = {
    {"EmptyFieldRemovesNothing", "a b", "", "a b"},
    // The whole address goes first, then its local part, then its domain.
    {"WholeThenLocalThenDomain", "x@y.z x y.z", "x@y.z", "  "},
    // The field is lowered; the text already is.
    {"FieldIsLowered", "bob@site.org", "BOB@Site.ORG", ""},
    // Tabs are not spaces: they stay in the entry.
    {"OnlySpacesAreDeleted", "a\tb ab", "a\tb", " ab"},
    // The first "<" ... ">" part goes, and only the first.
    {"FirstBracketedPartOnly", "namemore<x@y>", "name <a@b> more <x@y>", ""},
    // An entry with "<" but no ">" after it keeps its "<".
    {"UnclosedBracketStays", "a<b@c rest", "a <b@c", " rest"},
    // Removing the local part again catches what removing the whole entry
    // formed across the join ("a" + "ab" + "b").
    {"RemovalFormsTheLocalPartAgain", "aabb", "ab", ""},
};

class RemoveAddressListTest
    : public ::testing::TestWithParam<std::tuple<const NormalizerImplementation*, AddressCase>> {};

TEST_P(RemoveAddressListTest, RemovesEntriesLocalPartsAndDomains) {
  const auto& [impl, c] = GetParam();
  std::string text = c.text;
  impl->removeAddressList(&text, c.field.c_str());
  EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveAddressListTest,
                         ::testing::Combine(::testing::Values(&kProduction, &kReference),
                                            ::testing::ValuesIn(kAddressCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace sigspam
