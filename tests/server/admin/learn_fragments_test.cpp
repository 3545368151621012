// Fragment choice for learned definitions.
#include "server/admin/learn_fragments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace sigspam::server {
namespace {

// A normalised-looking text: lower-case words without separators.
std::string SpamText(size_t length, unsigned seed) {
  static const char* kWords[] = {"cheap",    "pills", "online",  "best",     "price",
                                 "order",    "now",   "free",    "shipping", "discount",
                                 "pharmacy", "meds",  "quality", "offer",    "today"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < length) text += kWords[random() % 15] + std::to_string(random() % 100);
  text.resize(length);
  return text;
}

// Whether the fragments, read as the engine's matcher reads them, are
// found at their offsets: each first occurrence after the previous
// fragment, strictly inside the window of 5 x floor(sqrt(offset)).
bool MatchesAtOffsets(const std::string& text, const std::vector<Fragment>& fragments) {
  size_t from = 0;
  for (const Fragment& f : fragments) {
    const size_t found = text.find(f.text, from);
    if (found == std::string::npos) return false;
    const long window = 5 * static_cast<long>(std::sqrt(static_cast<double>(f.offset)));
    if (!(f.offset - window < static_cast<long>(found) &&
          static_cast<long>(found) < f.offset + window))
      return false;
    from = found + f.text.size();
  }
  return true;
}

TEST(ChooseFragments, SpreadsDistinctFragmentsOverTheWholeText) {
  HamCorpus ham;
  for (size_t length : {40u, 700u, 2500u, 9000u}) {
    const std::string text = SpamText(length, static_cast<unsigned>(length));
    std::vector<Fragment> fragments;
    std::string reason;
    ASSERT_TRUE(ChooseFragments(text, ham, &fragments, &reason)) << length << ": " << reason;
    EXPECT_GE(fragments.size(), kMinFragments);
    EXPECT_LE(fragments.size(), kMaxFragments);
    EXPECT_EQ(fragments.size(), std::min<size_t>(6, 3 + length / 1000)) << length;
    for (const Fragment& f : fragments) {
      EXPECT_GE(f.offset, 1);
      EXPECT_GE(f.text.size(), kMinFragmentLength);
      EXPECT_LE(f.text.size(), kMaxFragmentLength);
      EXPECT_EQ(text.substr(f.offset, f.text.size()), f.text);
    }
    EXPECT_TRUE(MatchesAtOffsets(text, fragments)) << SignatureText(fragments);
    // Spread: the last fragment lies in the last part of the text.
    EXPECT_GT(static_cast<size_t>(fragments.back().offset), length / 2) << length;
  }
}

TEST(ChooseFragments, AvoidsTextThatHamAlsoHasAndRepeatedText) {
  // The middle of every region is mail-common; the text also repeats
  // itself, so a fragment of the first half occurs again later.
  const std::string half = SpamText(600, 7);
  const std::string text = half + half;
  HamCorpus ham;
  ham.Add(text.substr(100, 150));
  ham.Add(text.substr(450, 200));
  std::vector<Fragment> fragments;
  std::string reason;
  ASSERT_TRUE(ChooseFragments(text, ham, &fragments, &reason)) << reason;
  for (const Fragment& f : fragments) EXPECT_FALSE(ham.Contains(f.text)) << f.text;
  EXPECT_TRUE(MatchesAtOffsets(text, fragments)) << SignatureText(fragments);
}

TEST(ChooseFragments, RefusesTextsThatCannotYieldADefinition) {
  std::vector<Fragment> fragments;
  std::string reason;
  HamCorpus empty;
  EXPECT_FALSE(ChooseFragments("cheappillsonlinenow", empty, &fragments, &reason));
  EXPECT_NE(reason.find("only 19 bytes"), std::string::npos) << reason;

  const std::string text = SpamText(3000, 3);
  HamCorpus ham;
  ham.Add(text);  // every fragment is also ham
  EXPECT_FALSE(ChooseFragments(text, ham, &fragments, &reason));
  EXPECT_NE(reason.find("found only 0 distinctive fragments"), std::string::npos) << reason;

  // Digits and separator runs are no fragments.
  EXPECT_FALSE(
      ChooseFragments(std::string(500, 'a') + std::string(500, '7'), empty, &fragments, &reason));
}

TEST(ChooseNeighbouringFragments, TakesTwoNeighboursNearTheAnchorOutsideTheHam) {
  const std::string text = SpamText(2000, 11);
  HamCorpus ham;
  // The ham holds the text right at the anchor: the neighbours move past it.
  ham.Add(text.substr(480, 100));
  std::vector<Fragment> fragments;
  std::string reason;
  ASSERT_TRUE(ChooseNeighbouringFragments(text, ham, 0.25, &fragments, &reason)) << reason;
  ASSERT_EQ(fragments.size(), 2u);
  EXPECT_EQ(fragments[1].offset, fragments[0].offset + static_cast<int32_t>(kHamGramLength));
  for (const Fragment& f : fragments) {
    EXPECT_EQ(text.substr(f.offset, f.text.size()), f.text);
    EXPECT_FALSE(ham.Contains(f.text)) << f.text;
  }
  EXPECT_LT(std::abs(fragments[0].offset - 500), 150) << fragments[0].offset;
  EXPECT_TRUE(MatchesAtOffsets(text, fragments)) << SignatureText(fragments);

  struct Refused {
    std::string text;
    const char* reason;
  } refused[] = {
      {"cheappillsonlinenowbuy", "only 22 bytes"},
      {std::string(600, '7'), "no two distinctive neighbouring fragments"},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(ChooseNeighbouringFragments(r.text, HamCorpus(), 0.25, &fragments, &reason));
    EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
  }
}

TEST(VariableBytes, MarksNumbersMarkersAndAddresses) {
  // '#' under each byte a campaign's next message is likely to write
  // differently.
  struct Case {
    std::string text, marks;
  } cases[] = {
      {"plainprosestaysput", ".................."},
      {"cheappills2024now", "..........####..."},
      {"visit(httpshopcomid)today", ".....###############....."},
      {"see{httpimgcomagif}here", "...################...."},
      {"hellojohn@hostcomtodaywearehappytosee", "##########################..........."},
      // A bare address runs to its last digit, within reach of "http".
      {"clickhttpwwwshopcomo12345kthanksforreadingthis",
       ".....####################....................."},
      {"ourhttpwwwpharmacycomisopentoday", "...################............."},
      // An unclosed marker runs to the end.
      {"buy(httpunclosed", "...#############"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.text.size(), c.marks.size()) << c.text;
    const std::vector<bool> variable = VariableBytes(c.text);
    std::string marks;
    for (bool v : variable) marks += v ? '#' : '.';
    EXPECT_EQ(marks, c.marks) << c.text;
  }
}

TEST(ChooseNeighbouringFragments, PrefersSteadyTextAndKeepsClearOfAnAvoidedSpan) {
  // Words without digits, except for a stretch around the anchor where a
  // number every 12 bytes leaves no steady 32 bytes.
  std::string text = SpamText(3000, 5);
  for (char& c : text) c = c >= '0' && c <= '9' ? 'x' : c;
  size_t lastDigit = 0;
  for (size_t i = 500; i < 1000; i += 12) text[lastDigit = i] = '7';
  std::vector<Fragment> fragments;
  std::string reason;
  ASSERT_TRUE(ChooseNeighbouringFragments(text, HamCorpus(), 0.25, &fragments, &reason)) << reason;
  ASSERT_EQ(fragments.size(), 2u);
  const std::vector<bool> variable = VariableBytes(text);
  for (const Fragment& f : fragments) {
    EXPECT_EQ(text.substr(f.offset, f.text.size()), f.text);
    for (size_t i = 0; i < f.text.size(); ++i) EXPECT_FALSE(variable[f.offset + i]) << f.text;
  }
  // The nearest steady text: just before or just after the stretch.
  EXPECT_TRUE(static_cast<size_t>(fragments[0].offset) > lastDigit ||
              fragments[0].offset + 32 <= 500)
      << fragments[0].offset;
  EXPECT_LT(std::abs(fragments[0].offset - 750), 300) << fragments[0].offset;

  // A second pair from elsewhere: none of it overlaps the first.
  const size_t from = static_cast<size_t>(fragments[0].offset);
  std::vector<Fragment> second;
  ASSERT_TRUE(ChooseNeighbouringFragments(text, HamCorpus(), 0.25, &second, &reason, from,
                                          from + 2 * kHamGramLength))
      << reason;
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(static_cast<size_t>(second[0].offset) >= from + 2 * kHamGramLength ||
              static_cast<size_t>(second[0].offset) + 2 * kHamGramLength <= from)
      << second[0].offset << " " << from;
  EXPECT_TRUE(MatchesAtOffsets(text, second)) << SignatureText(second);
}

TEST(HamCorpus, FindsFragmentsTextsAndMatchingSignatures) {
  HamCorpus ham;
  ham.Add("hellofriendsmeetingtomorrowatnoonintheoffice");
  ham.Add("quarterlyreportattachedpleasereviewbeforefriday");
  // Through the gram index (16 bytes and more) and without it (shorter).
  EXPECT_TRUE(ham.Contains("meetingtomorrowatnoon"));
  EXPECT_TRUE(ham.Contains("reviewbefore"));
  EXPECT_FALSE(ham.Contains("meetingtomorrowatmidnight"));
  EXPECT_FALSE(ham.Contains("attachedplease\nhello"));  // never across two texts
  EXPECT_TRUE(ham.ContainsGram(GramHash("pleasereviewbefo")));
  EXPECT_EQ(ham.FindEqual("quarterlyreportattachedpleasereviewbeforefriday"), 1u);
  EXPECT_EQ(ham.FindEqual("quarterlyreport"), SIZE_MAX);
  EXPECT_EQ(ham.FirstMatchedBy("4^@^pleasereview~|~"), SIZE_MAX);  // at 23: outside 4 +- 10
  EXPECT_EQ(ham.FirstMatchedBy("20^@^pleasereview~|~"), 1u);
}

TEST(SignatureText, WritesSegmentsInTheSignatureGrammar) {
  EXPECT_EQ(SignatureText({{12, "cheappillsonline"}, {340, "freeshipping"}}),
            "12^@^cheappillsonline~|~340^@^freeshipping~|~");
}

}  // namespace
}  // namespace sigspam::server
