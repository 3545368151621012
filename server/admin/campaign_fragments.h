// Choosing the definitions of one spam campaign: a few definitions whose
// fragments most of its members share, each at an offset whose matcher
// window covers where the members hold it.
//
// Text a campaign's samples share is what its next variants are likely to
// share too, so one definition built from it catches variants that no
// per-sample definition would (a per-sample definition keeps fragments of
// whatever that one sample said). Fragments are kHamGramLength bytes that
// occur in no ham text; each definition is judged by the engine's own
// signature check against every member and every ham text before it is
// kept.
#ifndef SIGSPAM_SERVER_ADMIN_CAMPAIGN_FRAGMENTS_H_
#define SIGSPAM_SERVER_ADMIN_CAMPAIGN_FRAGMENTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/learn_fragments.h"

namespace sigspam::server {

// Fragments per campaign definition: two that no ham holds, each shared
// by the members it catches. More fragments catch fewer variants.
inline constexpr size_t kCampaignFragments = 2;
// Covers of the campaign, each from fragments the earlier ones did not use.
inline constexpr size_t kCampaignCovers = 2;

struct CampaignDefinition {
  std::vector<Fragment> fragments;
  std::vector<size_t> catches;  // indexes into the members, ascending
};

struct CampaignChoice {
  std::vector<CampaignDefinition> definitions;
  // Candidate definitions refused because they matched a ham text.
  size_t refusedForHam = 0;
  // Shared fragments the members had before the ham was taken out.
  size_t sharedFragments = 0;
  size_t sharedOutsideHam = 0;
};

// Chooses definitions for the members (normalised texts) that `needed`
// marks, greedily: each definition catches as many of the members still
// needed as possible, and at least two; then a second cover the same way
// from other fragments. Members no definition catches are
// left to the caller. `catches` lists every member a definition matches,
// needed or not.
CampaignChoice ChooseCampaignDefinitions(const std::vector<std::string_view>& members,
                                         const std::vector<bool>& needed, const HamCorpus& ham);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_CAMPAIGN_FRAGMENTS_H_
