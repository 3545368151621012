// Planning learned definitions: how the definitions a campaign saves are
// spent on second definitions, and never beyond the share of samples.
#include "server/admin/learn_plan.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "definitions/signature.h"
#include "support/random_words.h"

namespace sigspam::server {
namespace {

using sigspam::testing::RandomWords;

// A campaign's message: its own greeting, then the shared paragraphs.
std::string CampaignText(const std::string& paragraphs, unsigned v) {
  return RandomWords(2 + v % 4, 100 + v) + paragraphs;
}

struct Planned {
  std::vector<LearnSample> samples;
  HamCorpus ham;
  LearnPlan plan;
};

// Samples of one campaign and `singles` samples alike to nothing.
Planned PlanCampaignAndSingles(unsigned members, unsigned singles) {
  Planned p;
  const std::string paragraphs = RandomWords(120, 1);
  for (unsigned v = 0; v < members; ++v)
    p.samples.push_back({"member" + std::to_string(v), CampaignText(paragraphs, v), ""});
  for (unsigned s = 0; s < singles; ++s)
    p.samples.push_back({"single" + std::to_string(s), RandomWords(150, 50 + s), ""});
  p.ham.Add(RandomWords(300, 7));
  p.plan = PlanDefinitions(p.samples, p.ham, {}, LearnSettings{});
  return p;
}

std::vector<std::vector<size_t>> DefinitionsBySample(const Planned& p) {
  std::vector<std::vector<size_t>> by(p.samples.size());
  for (size_t d = 0; d < p.plan.definitions.size(); ++d) {
    for (size_t i : p.plan.definitions[d].catches) by[i].push_back(d);
  }
  return by;
}

TEST(PlanDefinitions, SparedDefinitionsGiveSinglesASecondFromAnotherPassage) {
  // Eight members share at most two definitions: of the 95 % of 11
  // samples (10), the three singles have room for a second each.
  const Planned p = PlanCampaignAndSingles(8, 3);
  ASSERT_EQ(p.plan.campaigns.size(), 1u);
  EXPECT_LE(p.plan.campaigns[0].definitions.size(), 2u);
  const std::vector<std::vector<size_t>> by = DefinitionsBySample(p);
  for (size_t i = 8; i < 11; ++i) {
    ASSERT_EQ(by[i].size(), 2u) << p.samples[i].name;
    std::vector<int32_t> starts;
    for (size_t d : by[i]) {
      const std::string& signature = p.plan.definitions[d].signature;
      EXPECT_TRUE(MatchSignature(signature, p.samples[i].text, kMatchTolerance)) << signature;
      EXPECT_EQ(p.ham.FirstMatchedBy(signature), SIZE_MAX) << signature;
      starts.push_back(std::atoi(signature.c_str()));
    }
    // The two passages do not overlap.
    EXPECT_GE(std::abs(starts[0] - starts[1]), static_cast<int>(2 * kHamGramLength))
        << p.plan.definitions[by[i][0]].signature << " / "
        << p.plan.definitions[by[i][1]].signature;
  }
  EXPECT_LE(p.plan.definitions.size(), 11 * kDefinitionsPer100Samples / 100);
}

TEST(PlanDefinitions, SecondDefinitionsOnlyUpToTheShareOfSamples) {
  struct Case {
    unsigned members, singles;
  } cases[] = {
      {0, 6},   // one each already exceeds the share: no second
      {2, 20},  // the campaign saves too little: no second
      {4, 12},  // room for some, not all
      {8, 3},   // room for all
  };
  for (const Case& c : cases) {
    const Planned p = PlanCampaignAndSingles(c.members, c.singles);
    const size_t budget = (c.members + c.singles) * kDefinitionsPer100Samples / 100;
    const size_t campaign = c.members > 0 ? p.plan.campaigns.at(0).definitions.size() : 0;
    const size_t first = campaign + c.singles;  // never given up for the share
    const size_t seconds = std::min<size_t>(c.singles, budget > first ? budget - first : 0);
    EXPECT_EQ(p.plan.definitions.size(), first + seconds) << c.members << " + " << c.singles;
    const std::vector<std::vector<size_t>> by = DefinitionsBySample(p);
    size_t withTwo = 0;
    for (size_t i = 0; i < by.size(); ++i) {
      EXPECT_GE(p.plan.plannedCatch[i], 0) << i;
      withTwo += by[i].size() == 2 && i >= c.members;
    }
    EXPECT_EQ(withTwo, seconds) << c.members << " + " << c.singles;
  }
}

}  // namespace
}  // namespace sigspam::server
