#include "server/admin/learn_plan.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <string_view>

#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "definitions/signature.h"
#include "server/admin/campaign_fragments.h"
#include "server/admin/text_similarity.h"
#include "server/admin/validation.h"

namespace sigspam::server {
namespace {

// Where a sample's own definition is looked for, as a share of its text,
// and its second one.
constexpr double kOwnAnchor = 0.25;
constexpr double kSecondAnchor = 0.6;

// The published definitions in a store of their own, judged by the
// engine's matcher as an engine that holds them all would.
class PublishedSet {
 public:
  explicit PublishedSet(const std::vector<PublishedDefinition>& definitions) {
    const int64_t now = std::time(nullptr);
    for (const PublishedDefinition& d : definitions)
      store_.Add(static_cast<double>(now), d.id, d.signature, 0, 0, TodayDateText(), now);
  }
  // The ID of the definition that catches `text`, or 0.
  int32_t Catcher(std::string_view text) {
    if (store_.empty() || text.empty()) return 0;
    std::string resultList;
    int id = 0;
    return MatchDefinitions(store_, text, kMatchTolerance, &resultList, &id) ? id : 0;
  }

 private:
  DefinitionStore store_;
};

std::string NoCampaignDefinitionReason(const CampaignChoice& choice) {
  if (choice.sharedFragments == 0) return "its members share no fragment";
  if (choice.sharedOutsideHam == 0) return "the text its members share also occurs in ham";
  if (choice.refusedForHam > 0) return "every definition of its shared text matches ham";
  return "no shared fragments catch two members at their offsets";
}

}  // namespace

LearnPlan PlanDefinitions(const std::vector<LearnSample>& samples, const HamCorpus& ham,
                          const std::vector<PublishedDefinition>& published,
                          const LearnSettings& settings) {
  const size_t n = samples.size();
  LearnPlan plan;
  plan.campaignOf.assign(n, -1);
  plan.publishedCatch.assign(n, 0);
  plan.plannedCatch.assign(n, -1);
  plan.problem.resize(n);

  std::set<std::string> signatures;
  for (const PublishedDefinition& d : published) signatures.insert(LowerAscii(d.signature));
  PublishedSet publishedSet(published);
  std::vector<size_t> usable;
  for (size_t i = 0; i < n; ++i) {
    const LearnSample& sample = samples[i];
    if (!sample.problem.empty()) {
      plan.problem[i] = sample.problem;
    } else if (sample.text.empty()) {
      plan.problem[i] = "the normalised text is empty";
    } else if (ham.FindEqual(sample.text) != SIZE_MAX) {
      plan.problem[i] = "its normalised text is the same as a ham message's";
    } else {
      plan.publishedCatch[i] = publishedSet.Catcher(sample.text);
      usable.push_back(i);
    }
  }

  auto addDefinition = [&](PlannedDefinition definition) {
    const int index = static_cast<int>(plan.definitions.size());
    for (size_t i : definition.catches) {
      if (plan.plannedCatch[i] < 0 && plan.publishedCatch[i] == 0) plan.plannedCatch[i] = index;
    }
    if (definition.campaign >= 0)
      plan.campaigns[static_cast<size_t>(definition.campaign)].definitions.push_back(
          static_cast<size_t>(index));
    plan.definitions.push_back(std::move(definition));
  };

  std::vector<Sketch> sketches;
  if (settings.campaigns) {
    sketches.reserve(usable.size());
    for (size_t i : usable) sketches.push_back(MinHashSketch(Shingles(samples[i].text)));
    for (const std::vector<size_t>& group : GroupAlikeTexts(sketches, settings.similarity)) {
      Campaign campaign;
      for (size_t g : group) campaign.members.push_back(usable[g]);
      const int index = static_cast<int>(plan.campaigns.size());
      std::vector<std::string_view> texts;
      std::vector<bool> needed;
      for (size_t i : campaign.members) {
        plan.campaignOf[i] = index;
        texts.push_back(samples[i].text);
        needed.push_back(plan.publishedCatch[i] == 0);
        if (plan.publishedCatch[i] != 0) ++campaign.published[plan.publishedCatch[i]];
      }
      plan.campaigns.push_back(std::move(campaign));
      if (std::count(needed.begin(), needed.end(), true) < 2) continue;
      const CampaignChoice choice = ChooseCampaignDefinitions(texts, needed, ham);
      if (choice.definitions.empty())
        plan.campaigns.back().note = NoCampaignDefinitionReason(choice);
      for (const CampaignDefinition& chosen : choice.definitions) {
        PlannedDefinition definition;
        definition.signature = SignatureText(chosen.fragments);
        if (!CheckSignature(definition.signature).ok() ||
            !signatures.insert(definition.signature).second)
          continue;
        definition.fragments = chosen.fragments.size();
        definition.campaign = index;
        for (size_t m : chosen.catches)
          definition.catches.push_back(plan.campaigns[static_cast<size_t>(index)].members[m]);
        addDefinition(std::move(definition));
      }
    }
  }

  // A definition of the sample's own: two neighbouring fragments near
  // `anchor` (clear of [avoidFrom, avoidTo)), or, without campaigns,
  // fragments spread over it. The offset of its first fragment, or -1
  // with the reason in `problem` when it has none.
  auto addOwnDefinition = [&](size_t i, double anchor, size_t avoidFrom, size_t avoidTo,
                              std::string* problem) -> int32_t {
    const std::string& text = samples[i].text;
    std::vector<Fragment> fragments;
    const bool chosen = settings.campaigns
                            ? ChooseNeighbouringFragments(text, ham, anchor, &fragments, problem,
                                                          avoidFrom, avoidTo)
                            : ChooseFragments(text, ham, &fragments, problem);
    if (!chosen) return -1;
    PlannedDefinition definition;
    definition.signature = SignatureText(fragments);
    definition.fragments = fragments.size();
    definition.campaign = plan.campaignOf[i];
    if (Status s = CheckSignature(definition.signature); !s.ok()) {
      *problem = s.message();
      return -1;
    }
    if (!MatchSignature(definition.signature, text, kMatchTolerance)) {
      *problem = "the signature does not match its own sample";
      return -1;
    }
    if (ham.FirstMatchedBy(definition.signature) != SIZE_MAX) {
      *problem = "the signature matches a ham message";
      return -1;
    }
    if (!signatures.insert(definition.signature).second) {
      *problem = "same definition as an earlier sample";
      return -1;
    }
    definition.catches = {i};
    addDefinition(std::move(definition));
    return fragments.front().offset;
  };

  // What no campaign definition catches gets a definition of its own. Two
  // neighbours survive a variant's changes far more often than fragments
  // spread over the whole text; a quarter into the text is past the
  // greeting.
  struct Own {
    size_t sample;
    int32_t offset;  // of its definition's first fragment
    double priority = 0;
  };
  std::vector<Own> own;
  for (size_t i : usable) {
    if (plan.publishedCatch[i] != 0 || plan.plannedCatch[i] >= 0) continue;
    const int32_t offset = addOwnDefinition(i, kOwnAnchor, 0, 0, &plan.problem[i]);
    if (offset >= 0) own.push_back({i, offset});
  }
  if (!settings.campaigns) return plan;

  // Definitions to spare, up to a share of the samples, go to a second
  // definition, from another passage, for samples that have one of their
  // own: a variant that changed the first passage may keep the second.
  // First the members of a campaign its definitions miss: their campaign
  // shows they come in variants. Then the samples in no campaign, the
  // most alike to some other sample first: they belong to a family that
  // keeps changing, though not enough to join a campaign.
  std::set<std::string_view> distinct;
  for (size_t i : usable) {
    if (plan.publishedCatch[i] == 0) distinct.insert(samples[i].text);
  }
  const size_t budget = distinct.size() * kDefinitionsPer100Samples / 100;
  for (Own& o : own) {
    if (plan.campaignOf[o.sample] >= 0) {
      o.priority = 2;  // above any resemblance
      continue;
    }
    const size_t u = static_cast<size_t>(std::lower_bound(usable.begin(), usable.end(), o.sample) -
                                         usable.begin());
    for (size_t v = 0; v < usable.size(); ++v) {
      if (v != u) o.priority = std::max(o.priority, EstimatedJaccard(sketches[u], sketches[v]));
    }
  }
  std::stable_sort(own.begin(), own.end(),
                   [](const Own& a, const Own& b) { return a.priority > b.priority; });
  for (const Own& o : own) {
    if (plan.definitions.size() >= budget) break;
    const size_t from = static_cast<size_t>(o.offset);
    std::string problem;
    addOwnDefinition(o.sample, kSecondAnchor, from, from + 2 * kHamGramLength, &problem);
  }
  return plan;
}

}  // namespace sigspam::server
