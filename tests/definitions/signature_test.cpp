// The signature grammar and the judgement of one signature against a
// text: atoi offsets, the strict window of multiplier * isqrt(offset),
// first occurrence after the previous fragment, malformed segments.
#include "definitions/signature.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace sigspam {
namespace {

// ParseOffset follows atoi: leading blanks and one sign are skipped, digits are read up to the
// first non-digit, and a sign followed by a blank gives 0. Unlike a plain int conversion, values
// past the int32 range clamp to INT_MAX or INT_MIN instead of wrapping.
TEST(ParseOffsetTest, ReadsLikeAtoiAndSaturates) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"42", 42},
      {" \t\n42", 42},
      {"+42", 42},
      {"-42", -42},
      {"42x7", 42},
      {"x42", 0},
      {"- 4", 0},
      {"2147483647", INT_MAX},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"0000123", 123},
  };
  // The text is printed in quotes so that a failing case shows its leading blanks and its empty
  // string.
  for (const auto& c : cases) EXPECT_EQ(ParseOffset(c.text), c.value) << '"' << c.text << '"';
}

// The half-width is multiplier * floor(sqrt(offset)), and 0 for any offset of 0 or below. For
// example, offset 99 gives isqrt 9 and 5 * 9 = 45, and INT_MAX gives isqrt 46340 and 5 * 46340 =
// 231700.
TEST(WindowHalfWidthTest, IsFiveTimesTheIntegerSquareRoot) {
  const struct {
    int32_t offset;
    int64_t halfWidth;
  } cases[] = {{-5, 0}, {0, 0},  {1, 5},   {2, 5},    {3, 5},           {4, 10},
               {8, 10}, {9, 15}, {99, 45}, {100, 50}, {INT_MAX, 231700}};
  for (const auto& c : cases) EXPECT_EQ(WindowHalfWidth(c.offset, 5), c.halfWidth) << c.offset;
  // These straddle a perfect square. One below 46340 squared must still floor to 46339, and the
  // square itself must give 46340 exactly.
  EXPECT_EQ(IntegerSquareRoot(46340LL * 46340 - 1), 46339);
  EXPECT_EQ(IntegerSquareRoot(46340LL * 46340), 46340);
}

// A text with "qz" at `position` in filler that never holds q or z.
std::string TextWithFragmentAt(int position) {
  // The filler never holds q or z, so the fragment's first occurrence is exactly at `position`.
  // The 300 trailing bytes keep the text long past every position used here.
  return std::string(position, 'a') + "qz" + std::string(300, 'a');
}

// `offset` goes into the signature, `position` is where "qz" is placed, and `accepted` is the
// expected verdict.
struct WindowCase {
  int offset;
  int position;
  bool accepted;
};

class WindowBoundsTest : public ::testing::TestWithParam<WindowCase> {};

// Acceptance is strict on both sides: offset - half < position < offset + half. With offset 1 and
// half 5 the window is (-4, 6), so position 0 and position 5 pass and position 6 fails.
TEST_P(WindowBoundsTest, AcceptsOnlyStrictlyInsideTheWindow) {
  const WindowCase& c = GetParam();
  const std::string signature = std::to_string(c.offset) + "^@^qz~|~";
  EXPECT_EQ(MatchSignature(signature, TextWithFragmentAt(c.position), 5), c.accepted);
}

// Each pair straddles one bound. For offset 99 the bounds are 99 - 45 = 54 and 99 + 45 = 144, both
// excluded.
INSTANTIATE_TEST_SUITE_P(Offsets, WindowBoundsTest,
                         ::testing::Values(
                             // l = 1..3: half-width 5; l = 4: half-width 10.
                             WindowCase{1, 0, true}, WindowCase{1, 5, true},
                             WindowCase{1, 6, false}, WindowCase{2, 6, true},
                             WindowCase{2, 7, false}, WindowCase{3, 7, true},
                             WindowCase{3, 8, false}, WindowCase{4, 0, true},
                             WindowCase{4, 13, true}, WindowCase{4, 14, false},
                             // l = 99: half-width 45, accepted 55..143.
                             WindowCase{99, 54, false}, WindowCase{99, 55, true},
                             WindowCase{99, 143, true}, WindowCase{99, 144, false},
                             // l = 100: half-width 50, accepted 51..149.
                             WindowCase{100, 50, false}, WindowCase{100, 51, true},
                             WindowCase{100, 149, true}, WindowCase{100, 150, false},
                             // An offset of 0 or below has an empty window.
                             WindowCase{0, 0, false}, WindowCase{-3, 0, false}));

// `name` becomes the generated test's suffix, so each one must be a unique identifier.
struct MatchCase {
  const char* name;
  std::string signature;
  std::string text;
  bool matches;
};

class MatchSignatureTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchSignatureTest, Judges) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchSignature(c.signature, c.text, 5), c.matches);
}

// Pieces overwrite a '.'-filled buffer in list order, and a later piece replaces bytes of an
// earlier one where they overlap.
std::string Place(std::initializer_list<std::pair<int, std::string>> pieces, size_t size = 120) {
  std::string text(size, '.');
  for (const auto& [position, piece] : pieces) text.replace(position, piece.size(), piece);
  return text;
}

// Offset 10 has half-width 5 * 3 = 15, giving the window (-5, 25), so "cheap" at 25 fails and at
// 24 passes. In FragmentsNeverOverlap, "abab" ends at 9 and the search for "ab" starts there, so
// the "ab" at 7 inside it does not count. An empty fragment is found at the search start: after
// "abc" in "xxabc" that is 5, inside 3 ± 5. HugeOffset expects rejection, which holds only if
// INT_MAX - 231700 is not computed in wrapping 32-bit arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchSignatureTest,
    ::testing::Values(
        MatchCase{"BothInside", "10^@^cheap~|~40^@^pills~|~", Place({{12, "cheap"}, {45, "pills"}}),
                  true},
        MatchCase{"FirstAtUpperBound", "10^@^cheap~|~40^@^pills~|~",
                  Place({{25, "cheap"}, {45, "pills"}}), false},
        MatchCase{"FirstJustInside", "10^@^cheap~|~40^@^pills~|~",
                  Place({{24, "cheap"}, {45, "pills"}}), true},
        MatchCase{"SecondMissing", "10^@^cheap~|~40^@^pills~|~", Place({{12, "cheap"}}), false},
        MatchCase{"TextAfterLastTerminatorIgnored", "10^@^cheap~|~40^@^pills",
                  Place({{12, "cheap"}}), true},
        MatchCase{"FirstOccurrenceOutsideWindow", "100^@^frag~|~",
                  Place({{10, "frag"}, {100, "frag"}}), false},
        MatchCase{"FirstOccurrenceAfterPreviousFragmentCounts", "10^@^cheap~|~40^@^pills~|~",
                  Place({{5, "pills"}, {12, "cheap"}, {45, "pills"}}), true},
        MatchCase{"FragmentsNeverOverlap", "5^@^abab~|~7^@^ab~|~", Place({{5, "abab"}}), false},
        MatchCase{"NextFragmentRightAfterPrevious", "5^@^abab~|~7^@^ab~|~",
                  Place({{5, "abab"}, {9, "ab"}}), true},
        MatchCase{"EmptyFragmentAtStart", "3^@^~|~", "abc", true},
        MatchCase{"EmptyFragmentAtEndOfText", "3^@^abc~|~3^@^~|~", "xxabc", true},
        MatchCase{"EmptyFragmentsStayAtEndOfText", "3^@^abc~|~3^@^~|~3^@^~|~", "xxabc", true},
        MatchCase{"SegmentWithoutSeparator", "10^@^cheap~|~pills~|~", Place({{12, "cheap"}}),
                  false},
        MatchCase{"EmptySegment", "10^@^cheap~|~~|~", Place({{12, "cheap"}}), false},
        MatchCase{"TerminatorAtStart", "~|~10^@^cheap~|~", Place({{12, "cheap"}}), false},
        MatchCase{"NoTerminator", "10^@^cheap", Place({{12, "cheap"}}), false},
        MatchCase{"AtoiOffsetWithBlanksAndJunk", " +10xyz^@^cheap~|~", Place({{12, "cheap"}}),
                  true},
        MatchCase{"FragmentHoldingSeparator", "10^@^a^@^b~|~", Place({{12, "a^@^b"}}), true},
        MatchCase{"HugeOffsetNeverWraps", "2147483647^@^....~|~", Place({{0, "...."}}), false}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// With multiplier 1, offset 10 has isqrt 3 and the window (7, 13), which holds 12. Offset 9 also
// has isqrt 3, but its window (6, 12) excludes 12.
TEST(MatchSignatureTest, MultiplierScalesTheWindow) {
  const std::string text = Place({{12, "cheap"}});
  EXPECT_TRUE(MatchSignature("10^@^cheap~|~", text, 5));   // 10 +- 15
  EXPECT_FALSE(MatchSignature("10^@^cheap~|~", text, 0));  // empty window
  EXPECT_TRUE(MatchSignature("10^@^cheap~|~", text, 1));   // 10 +- 3
  EXPECT_FALSE(MatchSignature("9^@^cheap~|~", text, 1));   // 9 +- 3
}

// Every segment up to the last terminator must be non-empty, hold "^@^" and have an offset above
// 0. Text after the last terminator is ignored, and the empty string has no terminator at all.
TEST(SignatureCanMatchTest, NeedsWellFormedSegmentsWithPositiveOffsets) {
  const struct {
    const char* signature;
    bool canMatch;
  } cases[] = {
      {"10^@^cheap~|~40^@^pills~|~", true},
      {"10^@^cheap~|~trailing", true},
      {"10^@^~|~", true},
      {"10^@^cheap", false},
      {"~|~10^@^cheap~|~", false},
      {"10^@^cheap~|~pills~|~", false},
      {"10^@^cheap~|~~|~", false},
      {"0^@^cheap~|~", false},
      {"10^@^cheap~|~-4^@^pills~|~", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SignatureCanMatch(c.signature), c.canMatch) << c.signature;
}

// The keyword is the first min(4, length) bytes of the first fragment. The fragment runs from the
// first "^@^" to the terminator, so "a^@^b" yields "a^@^". It is nullopt whenever the first
// segment is malformed or unterminated.
TEST(FirstFragmentKeywordTest, TakesUpToFourBytesOfTheFirstFragment) {
  const struct {
    const char* signature;
    std::optional<std::string> keyword;
  } cases[] = {
      {"10^@^viagra~|~20^@^now~|~", "viag"},
      {"10^@^ab~|~", "ab"},
      {"10^@^~|~", ""},
      {"10^@^a^@^b~|~", "a^@^"},
      {"viagra~|~10^@^cheap~|~", std::nullopt},  // first segment without "^@^"
      {"~|~10^@^cheap~|~", std::nullopt},        // empty first segment
      {"10^@^viagra", std::nullopt},             // no terminator
  };
  for (const auto& c : cases) {
    const auto keyword = FirstFragmentKeyword(c.signature);
    ASSERT_EQ(keyword.has_value(), c.keyword.has_value()) << c.signature;
    if (keyword) {
      // The result is converted to std::string so it can be compared whatever view type
      // FirstFragmentKeyword returns.
      EXPECT_EQ(std::string(*keyword), *c.keyword) << c.signature;
    }
  }
}

// '@', '[', '`' and '{' sit just outside the ASCII letter ranges and must stay unchanged, as must
// the high bytes 0xC4 and 0xE4. The literal is split so that "9" is not read into the \xE4 escape.
TEST(LowerAsciiTest, LowersOnlyAsciiLetters) {
  EXPECT_EQ(LowerAscii("AbZ@[`{\xC4\xE4"
                       "9"),
            "abz@[`{\xC4\xE4"
            "9");
}

}  // namespace
}  // namespace sigspam
