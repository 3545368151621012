// What `sigspam-server learn` makes of a set of spam samples, before any
// of it is stored: the campaigns the samples form, the definitions chosen
// for each, the per-sample definitions of the rest, and why a sample got
// none.
//
// Samples are grouped into campaigns by the resemblance of their
// normalised texts (text_similarity.h). Each campaign gets the few
// definitions that catch its members (campaign_fragments.h); a sample in
// no campaign, or one its campaign's definitions miss, gets a definition
// of its own: two neighbouring fragments (learn_fragments.h). Definitions
// to spare, up to kDefinitionsPer100Samples, give a second
// definition from another passage to samples with one of their own:
// first to campaign members their campaign's definitions miss, then to
// the samples most alike to some other. Samples that a published definition
// already catches need nothing new: learning more samples of a known
// campaign adds definitions only for the variants the published ones miss.
// Every definition is judged by the engine's own signature check: against
// the samples it is said to catch, and against every ham text, which it
// must not match.
#ifndef SIGSPAM_SERVER_ADMIN_LEARN_PLAN_H_
#define SIGSPAM_SERVER_ADMIN_LEARN_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/admin/learn_fragments.h"

namespace sigspam::server {

// Learning by campaign makes no more than this many definitions per 100
// distinct samples that need one: fewer than one definition per sample
// would make.
inline constexpr size_t kDefinitionsPer100Samples = 95;

struct LearnSample {
  std::string name;     // file name, for the report
  std::string text;     // normalised text
  std::string problem;  // why the sample cannot be used; empty when it can
};

struct PublishedDefinition {
  int32_t id = 0;
  std::string signature;
};

struct LearnSettings {
  // False: one definition per sample from fragments spread over it, as
  // learn made before it knew campaigns (kept to measure the difference).
  bool campaigns = true;
  // Estimated Jaccard index of 8-byte shingles from which two samples
  // belong to one campaign (directly or through a chain of such pairs).
  double similarity = 0.2;
};

struct PlannedDefinition {
  std::string signature;
  size_t fragments = 0;
  int campaign = -1;            // index into LearnPlan::campaigns, -1 for a single sample
  std::vector<size_t> catches;  // samples it matches, ascending
};

struct Campaign {
  std::vector<size_t> members;          // samples, ascending
  std::vector<size_t> definitions;      // indexes into LearnPlan::definitions
  std::map<int32_t, size_t> published;  // published ID -> members it already catches
  std::string note;                     // why it got no definition of its own, if so
};

struct LearnPlan {
  std::vector<PlannedDefinition> definitions;
  std::vector<Campaign> campaigns;
  // Per sample: the campaign (-1 for none), the published definition that
  // already catches it (0 for none), the planned definition that catches
  // it (-1 for none), and why it has none.
  std::vector<int> campaignOf;
  std::vector<int32_t> publishedCatch;
  std::vector<int> plannedCatch;
  std::vector<std::string> problem;
};

LearnPlan PlanDefinitions(const std::vector<LearnSample>& samples, const HamCorpus& ham,
                          const std::vector<PublishedDefinition>& published,
                          const LearnSettings& settings);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_LEARN_PLAN_H_
