// The ordered removal, both ways (a pass over the whole text per text, and
// the automaton whose passes cost what they remove), against the literal
// series of ReplaceAll(text, t, "") calls: hand-worked cases for each way
// one removal can change what the next one sees, then seeded random texts
// and lists, small and large; and the bit set the automaton way walks its
// text with.
#include "analysis/ordered_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/automaton_removal.h"
#include "analysis/ordered_bit_set.h"
#include "reference/normalizer_reference.h"
#include "support/split_mix.h"

namespace sigspam {
namespace {

std::string Literal(std::string text, const std::vector<std::string>& list) {
  for (const std::string& t : list) reference::ReplaceAll(&text, t, "");
  return text;
}

std::string InOrder(std::string text, const std::vector<std::string>& list) {
  const std::vector<std::string_view> views(list.begin(), list.end());
  RemoveInOrder(&text, views);
  return text;
}

// The automaton way called directly, whatever the sizes: the list as
// distinct non-empty patterns and the order of their removals.
std::string WithAutomaton(std::string text, const std::vector<std::string>& list) {
  std::vector<std::string_view> patterns;
  std::vector<uint32_t> order;
  for (const std::string& t : list) {
    if (t.empty()) continue;
    size_t k = 0;
    while (k < patterns.size() && patterns[k] != t) ++k;
    if (k == patterns.size()) patterns.push_back(t);
    order.push_back(static_cast<uint32_t>(k));
  }
  RemoveWithAutomaton(&text, patterns, order);
  return text;
}

class Random : public ::sigspam::testing::SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  // A word over the first `letters` letters of `alphabet`.
  std::string Word(std::string_view alphabet, size_t letters, size_t maxLength) {
    std::string word(Below(maxLength + 1), ' ');
    for (char& c : word) c = alphabet[Below(letters)];
    return word;
  }
};

// ---------------------------------------------------------------------------
// Hand-worked cases.

struct RemovalCase {
  const char* name;
  std::string text;
  std::vector<std::string> list;
  std::string expected;
};

const RemovalCase kRemovalCases[] = {
    // "a" + "ab" + "b": the join forms "ab" again, which the same pass
    // does not see and a second listing removes.
    {"JoinFormsTheTextAgain", "aabb", {"ab"}, "ab"},
    {"SecondListingTakesWhatTheFirstFormed", "aabb", {"ab", "ab"}, ""},
    // Leftmost first, never overlapping.
    {"OverlapsStay", "aaa", {"aa"}, "a"},
    {"OverlapsStayInLongRuns", "aaaaaaa", {"aaa"}, "a"},
    // A text that is a prefix, a suffix or a middle of another ends at the
    // same place as the longer one, or inside it.
    {"PrefixFirst", "abcabc x ab", {"abc", "ab"}, " x "},
    {"SuffixFirstLeavesTheLongerUnfound", "hello.net", {"net", "hello.net"}, "hello."},
    {"LongerFirst", "hello.net net", {"hello.net", "net"}, " "},
    {"MiddleOfAnother", "xabcx abc", {"b", "abc", "ac"}, "xx "},
    // A text found nowhere until an earlier removal joins its halves.
    {"OnlyAcrossAJoin", "xayb", {"y", "ab"}, "x"},
    {"AcrossSeveralJoins", "aXbXc", {"X", "abc"}, ""},
    // The re-reading after a join runs through the next join.
    {"ReadingRunsThroughJoins", "aXbXcXd", {"X", "bcd", "a"}, ""},
    {"AtBothEnds", "abxab", {"ab"}, "x"},
    {"EverythingGoes", "ababab", {"ab", "x"}, ""},
    {"EmptyMidway", "abab", {"ab", "b", "a"}, ""},
    {"EmptyTextsRemoveNothing", "banana", {"", "a", ""}, "bnn"},
    {"EmptyInput", "", {"a", "b"}, ""},
    {"NothingListed", "abc", {}, "abc"},
    {"AbsentTexts", "abc", {"x", "yz", "abcd"}, "abc"},
    // "\0\0\0" loses its first two bytes only.
    {"AnyByte",
     std::string("\0\xFF\0\xFF\xFF\0", 6),
     {"\xFF", std::string("\0\0", 2)},
     std::string("\0", 1)},
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class RemovalCaseTest : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemovalCaseTest, BothWaysGiveTheLiteralResult) {
  const RemovalCase& c = GetParam();
  ASSERT_EQ(Literal(c.text, c.list), c.expected);
  EXPECT_EQ(InOrder(c.text, c.list), c.expected);
  EXPECT_EQ(WithAutomaton(c.text, c.list), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemovalCaseTest, ::testing::ValuesIn(kRemovalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Seeded random texts and lists.

struct RandomShape {
  const char* name;
  size_t cases;
  size_t textLength;
  size_t listLength;
  size_t wordLength;
  size_t letters;  // of the alphabet below: few letters, many joins
};

constexpr std::string_view kAlphabet = "ab@.cdefghijklmnopqrstuvwxyz0123456789 ";

const RandomShape kRandomShapes[] = {
    {"ShortTextsFewLetters", 20000, 40, 8, 5, 3},
    {"ShortTextsLongWords", 5000, 60, 6, 20, 2},
    // Many texts, wide states of the automaton, many passes.
    {"ManyTextsManyLetters", 300, 3000, 400, 6, 38},
    {"ManyTextsFewLetters", 300, 3000, 400, 8, 4},
    // Large texts: the bit set has several levels, occurrences are many
    // and sorted by digits.
    {"LargeTexts", 4, 120000, 2000, 4, 6},
};

void PrintTo(const RandomShape& shape, std::ostream* os) { *os << shape.name; }

class RandomRemovalTest : public ::testing::TestWithParam<RandomShape> {};

TEST_P(RandomRemovalTest, BothWaysGiveTheLiteralResult) {
  const RandomShape& shape = GetParam();
  Random random(shape.textLength * 31 + shape.letters);
  for (size_t i = 0; i < shape.cases; ++i) {
    std::vector<std::string> list;
    const size_t count = random.Below(shape.listLength) + 1;
    for (size_t j = 0; j < count; ++j) {
      // Some texts listed again, as an entry without "@" is its own local
      // part.
      if (!list.empty() && random.Below(5) == 0) {
        list.push_back(list[random.Below(list.size())]);
      } else {
        list.push_back(random.Word(kAlphabet, shape.letters, shape.wordLength));
      }
    }
    // Built from the listed texts, so that they occur, and cut across.
    std::string text;
    while (text.size() < shape.textLength) {
      text += random.Below(3) == 0 ? random.Word(kAlphabet, shape.letters, shape.wordLength)
                                   : list[random.Below(list.size())];
    }
    text.resize(random.Below(shape.textLength + 1));
    const std::string expected = Literal(text, list);
    ASSERT_EQ(WithAutomaton(text, list), expected) << "case " << i << " text " << text;
    ASSERT_EQ(InOrder(text, list), expected) << "case " << i << " text " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RandomRemovalTest, ::testing::ValuesIn(kRandomShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The bit set: next and previous member across words and levels.

TEST(OrderedBitSetTest, FindsNeighboursLikeAnOrderedSet) {
  Random random(5);
  for (const uint32_t universe : {1u, 63u, 64u, 65u, 4097u, 300000u}) {
    OrderedBitSet bits;
    std::set<uint32_t> members;
    const bool full = universe % 2 == 1;
    bits.Reset(universe, full);
    for (uint32_t x = 0; full && x < universe; ++x) members.insert(x);
    for (int step = 0; step < 20000; ++step) {
      const uint32_t x = static_cast<uint32_t>(random.Below(universe));
      // Mostly erasing from a full set, mostly inserting into an empty
      // one, so that both dense and sparse stretches are walked.
      if ((random.Below(4) != 0) == full) {
        bits.Erase(x);
        members.erase(x);
      } else {
        bits.Insert(x);
        members.insert(x);
      }
      const uint32_t probe = static_cast<uint32_t>(random.Below(universe + 2));
      const auto next = members.lower_bound(probe);
      ASSERT_EQ(bits.NextAtOrAfter(probe), next == members.end() ? OrderedBitSet::kNone : *next)
          << "universe " << universe << " probe " << probe;
      const auto after = members.upper_bound(probe);
      ASSERT_EQ(bits.PrevAtOrBefore(probe),
                after == members.begin() ? OrderedBitSet::kNone : *std::prev(after))
          << "universe " << universe << " probe " << probe;
      ASSERT_EQ(bits.Contains(x), members.count(x) == 1);
      const uint32_t first = static_cast<uint32_t>(random.Below(universe));
      const uint32_t last =
          std::min<uint32_t>(universe - 1, first + static_cast<uint32_t>(random.Below(64)));
      bool all = true;
      for (uint32_t y = first; y <= last; ++y) all = all && members.count(y) == 1;
      ASSERT_EQ(bits.HoldsShortRange(first, last), all) << first << ".." << last;
      if (random.Below(50) == 0) {
        bits.EraseShortRange(first, last);
        members.erase(members.lower_bound(first), members.upper_bound(last));
      }
    }
  }
}

}  // namespace
}  // namespace sigspam
