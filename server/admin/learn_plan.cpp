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

constexpr double kSingleAnchor = 0.25;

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

  if (settings.campaigns) {
    std::vector<Sketch> sketches;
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

  // What no campaign definition catches gets a definition of its own.
  for (size_t i : usable) {
    if (plan.publishedCatch[i] != 0 || plan.plannedCatch[i] >= 0) continue;
    const std::string& text = samples[i].text;
    std::vector<Fragment> fragments;
    std::string reason;
    // Two neighbours survive a variant's changes far more often than
    // fragments spread over the whole text; a quarter into the text, past
    // the greeting, is where measured variants kept them best.
    const bool chosen = settings.campaigns ? ChooseNeighbouringFragments(text, ham, kSingleAnchor,
                                                                         &fragments, &reason)
                                           : ChooseFragments(text, ham, &fragments, &reason);
    if (!chosen) {
      plan.problem[i] = reason;
      continue;
    }
    PlannedDefinition definition;
    definition.signature = SignatureText(fragments);
    definition.fragments = fragments.size();
    definition.campaign = plan.campaignOf[i];
    if (Status s = CheckSignature(definition.signature); !s.ok()) {
      plan.problem[i] = s.message();
      continue;
    }
    if (!MatchSignature(definition.signature, text, kMatchTolerance)) {
      plan.problem[i] = "the signature does not match its own sample";
      continue;
    }
    if (ham.FirstMatchedBy(definition.signature) != SIZE_MAX) {
      plan.problem[i] = "the signature matches a ham message";
      continue;
    }
    if (!signatures.insert(definition.signature).second) {
      plan.problem[i] = "same definition as an earlier sample";
      continue;
    }
    definition.catches = {i};
    addDefinition(std::move(definition));
  }
  return plan;
}

}  // namespace sigspam::server
