// Campaign definitions: fragments the members share, at offsets whose
// windows cover every member, never text of the ham.
#include "server/admin/campaign_fragments.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "definitions/signature.h"
#include "support/random_words.h"

namespace sigspam::server {
namespace {

using sigspam::testing::RandomWords;

// A variant of a campaign's six-paragraph template: its own greeting of
// varying length at the start (shifting everything after it), and its own
// words in place of the second or the fourth paragraph.
std::string Variant(const std::vector<std::string>& paragraphs, unsigned v) {
  std::string text = RandomWords(2 + v % 5, 100 + v);
  for (size_t p = 0; p < paragraphs.size(); ++p)
    text += p == 1 + 2 * (v % 2) ? RandomWords(12, 200 + v) : paragraphs[p];
  return text;
}

std::vector<std::string> Paragraphs(unsigned seed) {
  std::vector<std::string> paragraphs;
  for (unsigned p = 0; p < 6; ++p) paragraphs.push_back(RandomWords(15, seed + p));
  return paragraphs;
}

TEST(CampaignDefinitions, EachCoverCatchesEveryMemberAndTheNextVariant) {
  const std::vector<std::string> paragraphs = Paragraphs(1);
  std::vector<std::string> members;
  for (unsigned v = 0; v < 6; ++v) members.push_back(Variant(paragraphs, v));
  // The ham quotes two of the paragraphs all members share: they must not
  // be used.
  HamCorpus ham;
  ham.Add(RandomWords(50, 7) + paragraphs[2] + RandomWords(50, 8));
  ham.Add(paragraphs[4]);
  const std::vector<std::string_view> views(members.begin(), members.end());
  const CampaignChoice choice =
      ChooseCampaignDefinitions(views, std::vector<bool>(members.size(), true), ham);

  // One definition per cover, the second from other fragments.
  ASSERT_EQ(choice.definitions.size(), kCampaignCovers);
  std::set<std::string> used;
  for (const CampaignDefinition& definition : choice.definitions) {
    EXPECT_EQ(definition.catches, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(definition.fragments.size(), kCampaignFragments);
    const std::string signature = SignatureText(definition.fragments);
    for (const Fragment& f : definition.fragments) {
      EXPECT_EQ(f.text.size(), kHamGramLength);
      EXPECT_FALSE(ham.Contains(f.text)) << f.text;
      EXPECT_GE(f.offset, 1);
      EXPECT_TRUE(used.insert(f.text).second) << "fragment used twice: " << f.text;
    }
    for (const std::string& member : members)
      EXPECT_TRUE(MatchSignature(signature, member, kMatchTolerance)) << signature;
    EXPECT_EQ(ham.FirstMatchedBy(signature), SIZE_MAX);
    // A variant not learned from is caught too.
    EXPECT_TRUE(MatchSignature(signature, Variant(paragraphs, 9), kMatchTolerance)) << signature;
  }
}

TEST(CampaignDefinitions, SubgroupsGetDefinitionsOfTheirOwn) {
  // Members of two templates grouped together (as a chain of alike texts
  // may do): no fragment is shared by all, so two definitions.
  const std::vector<std::string> a = Paragraphs(10), b = Paragraphs(20);
  std::vector<std::string> members;
  for (unsigned v = 0; v < 4; ++v) members.push_back(Variant(a, v));
  for (unsigned v = 0; v < 3; ++v) members.push_back(Variant(b, v));
  const std::vector<std::string_view> views(members.begin(), members.end());
  std::vector<bool> needed(members.size(), true);
  needed[1] = false;  // already caught: needs no definition, may still be caught
  const CampaignChoice choice = ChooseCampaignDefinitions(views, needed, HamCorpus());
  // Per cover, one definition for each template's members.
  ASSERT_EQ(choice.definitions.size(), 2 * kCampaignCovers);
  std::vector<bool> caught(members.size(), false);
  for (const CampaignDefinition& d : choice.definitions) {
    EXPECT_GE(d.catches.size(), 2u);
    const bool firstTemplate = d.catches.front() < 4;
    for (size_t m : d.catches) {
      caught[m] = true;
      EXPECT_EQ(m < 4, firstTemplate) << "one definition catches both templates";
    }
  }
  for (size_t m = 0; m < members.size(); ++m) EXPECT_TRUE(caught[m] || !needed[m]) << m;
}

TEST(CampaignDefinitions, PreferSharedProseToASharedLink) {
  // All four members open with the same banner link; three of them also
  // share the template's prose. The link is the most shared text, but the
  // next message is likely to point elsewhere: the definitions are built
  // from the prose.
  const std::string link = "{httpbannerhost4471comadgif}";
  const std::vector<std::string> paragraphs = Paragraphs(30);
  std::vector<std::string> members;
  for (unsigned v = 0; v < 3; ++v) members.push_back(link + Variant(paragraphs, v));
  members.push_back(link + RandomWords(90, 31));
  const std::vector<std::string_view> views(members.begin(), members.end());
  const CampaignChoice choice =
      ChooseCampaignDefinitions(views, std::vector<bool>(members.size(), true), HamCorpus());
  ASSERT_FALSE(choice.definitions.empty());
  for (const CampaignDefinition& definition : choice.definitions) {
    EXPECT_EQ(definition.catches, (std::vector<size_t>{0, 1, 2}));
    for (const Fragment& f : definition.fragments) {
      EXPECT_GE(static_cast<size_t>(f.offset), link.size()) << f.text;
      EXPECT_EQ(f.text.find_first_of("{}0123456789"), std::string::npos) << f.text;
    }
  }
}

TEST(CampaignDefinitions, WindowsCentredBetweenTheMembers) {
  // Two members hold a short shared passage 400 and 480 bytes in. Windows
  // centred between them leave room for a variant that holds it earlier
  // than either (a window at the later member's offset would not reach).
  auto letters = [](size_t length, unsigned seed) {
    std::string text = RandomWords(length / 3, seed);
    text.resize(length);
    return text;
  };
  const std::string shared = letters(120, 40);
  auto member = [&](size_t at, unsigned seed) {
    return letters(at, seed) + shared + letters(300, seed + 50);
  };
  const std::vector<std::string> members = {member(400, 41), member(480, 42)};
  const std::vector<std::string_view> views(members.begin(), members.end());
  const CampaignChoice choice = ChooseCampaignDefinitions(views, {true, true}, HamCorpus());
  ASSERT_FALSE(choice.definitions.empty());
  const std::string variant = member(350, 43);
  for (const CampaignDefinition& definition : choice.definitions) {
    const std::string signature = SignatureText(definition.fragments);
    EXPECT_EQ(definition.catches, (std::vector<size_t>{0, 1})) << signature;
    EXPECT_TRUE(MatchSignature(signature, variant, kMatchTolerance)) << signature;
  }
}

TEST(CampaignDefinitions, NoneWhenTheSharedTextIsAlsoHam) {
  const std::string shared = RandomWords(60, 3);
  const std::vector<std::string> members = {RandomWords(20, 4) + shared,
                                            RandomWords(25, 5) + shared};
  HamCorpus ham;
  ham.Add(shared);
  const std::vector<std::string_view> views(members.begin(), members.end());
  const CampaignChoice choice = ChooseCampaignDefinitions(views, {true, true}, ham);
  EXPECT_TRUE(choice.definitions.empty());
  EXPECT_GT(choice.sharedFragments, 0u);
  EXPECT_EQ(choice.sharedOutsideHam, 0u);
}

}  // namespace
}  // namespace sigspam::server
