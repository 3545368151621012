#include "server/admin/campaign_fragments.h"

#include <algorithm>
#include <cstdint>

#include "definitions/signature.h"

namespace sigspam::server {
namespace {

constexpr size_t kLength = kHamGramLength;
// Definitions tried per campaign before the rest is left to per-sample
// definitions; each try that fails bans one fragment.
constexpr int kMaxTries = 48;
// A gram with variable text (VariableBytes) counts as covering this many
// members fewer: members that share an address or a number share it by
// chance more often than their next variant does.
constexpr double kVariablePenalty = 1.5;

struct Occurrence {
  uint32_t member;
  int32_t position;  // first occurrence in that member
};

// A gram that two or more needed members hold, with where each holds it.
struct Candidate {
  std::string_view text;
  std::vector<Occurrence> at;
  bool used = false;
  bool variable = false;
};

// A fragment of the definition being built, with its position in every
// member it still covers.
struct Chosen {
  size_t candidate;
  int32_t offset;
  std::vector<int32_t> positions;  // by member; -1 where it does not cover
};

// The first occurrence of each gram of each needed member, grouped by gram:
// the grams at least two members share, outside the ham and distinctive.
std::vector<Candidate> SharedGrams(const std::vector<std::string_view>& members,
                                   const std::vector<bool>& needed, const HamCorpus& ham,
                                   CampaignChoice* choice) {
  struct Entry {
    uint64_t hash;
    uint32_t member;
    int32_t position;
    bool variable;
  };
  std::vector<Entry> entries;
  for (uint32_t m = 0; m < members.size(); ++m) {
    if (!needed[m]) continue;
    const std::string_view text = members[m];
    const std::vector<bool> variable = VariableBytes(text);
    const size_t first = entries.size();
    // Offset 0 has an empty window: fragments start at 1 or later.
    for (size_t p = 1, variableUntil = 0; p + kLength <= text.size(); ++p) {
      for (size_t v = std::max(p, variableUntil); v < p + kLength; ++v) {
        if (variable[v]) variableUntil = v + 1;
      }
      entries.push_back({GramHash(text.substr(p)), m, static_cast<int32_t>(p), variableUntil > p});
    }
    std::sort(entries.begin() + static_cast<ptrdiff_t>(first), entries.end(),
              [](const Entry& a, const Entry& b) {
                return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
              });
    entries.erase(std::unique(entries.begin() + static_cast<ptrdiff_t>(first), entries.end(),
                              [](const Entry& a, const Entry& b) { return a.hash == b.hash; }),
                  entries.end());
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.member < b.member;
  });
  std::vector<Candidate> candidates;
  for (size_t i = 0, j; i < entries.size(); i = j) {
    for (j = i + 1; j < entries.size() && entries[j].hash == entries[i].hash;) ++j;
    if (j - i < 2) continue;
    ++choice->sharedFragments;
    const std::string_view text =
        members[entries[i].member].substr(static_cast<size_t>(entries[i].position), kLength);
    if (ham.ContainsGram(entries[i].hash)) continue;
    ++choice->sharedOutsideHam;
    if (!LooksDistinctive(text)) continue;
    Candidate candidate{text, {}};
    candidate.variable = entries[i].variable;
    for (size_t k = i; k < j; ++k) candidate.at.push_back({entries[k].member, entries[k].position});
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// Where a fragment the members hold at `positions` is expected: midway
// between the first and the last, when the window there holds both, so
// that the next variant may move it as far either way; else the median,
// whose window holds the members near it.
int32_t FragmentOffset(std::vector<int32_t>& positions) {
  const auto [first, last] = std::minmax_element(positions.begin(), positions.end());
  const int32_t halfSpread = (*last - *first + 1) / 2;
  const int32_t middle = *first + (*last - *first) / 2;
  if (WindowHalfWidth(middle, kMatchTolerance) > halfSpread) return middle;
  std::nth_element(positions.begin(), positions.begin() + positions.size() / 2, positions.end());
  return positions[positions.size() / 2];
}

// Builds one definition over the members `covered` marks: fragment by
// fragment, the candidate that keeps the most members covered, at
// FragmentOffset of their positions, each member keeping the fragments in offset
// order without overlap and inside their windows.
std::vector<Chosen> BuildDefinition(std::vector<Candidate>& candidates, std::vector<bool> covered) {
  std::vector<Chosen> chosen;  // in offset order
  std::vector<int32_t> positions;
  while (chosen.size() < kCampaignFragments) {
    // Two members at least; a candidate's score is the members it keeps,
    // less kVariablePenalty for variable text.
    size_t bestCandidate = SIZE_MAX;
    double bestScore = 1;
    int32_t bestOffset = 0;
    for (size_t c = 0; c < candidates.size(); ++c) {
      const Candidate& candidate = candidates[c];
      if (candidate.used || static_cast<double>(candidate.at.size()) <= bestScore) continue;
      positions.clear();
      for (const Occurrence& o : candidate.at) {
        if (covered[o.member]) positions.push_back(o.position);
      }
      if (static_cast<double>(positions.size()) <= bestScore) continue;
      const int32_t offset = FragmentOffset(positions);
      const int64_t halfWidth = WindowHalfWidth(offset, kMatchTolerance);
      // Where the new fragment goes among the chosen ones.
      const size_t rank = static_cast<size_t>(
          std::lower_bound(chosen.begin(), chosen.end(), offset,
                           [](const Chosen& f, int32_t o) { return f.offset < o; }) -
          chosen.begin());
      size_t count = 0;
      for (const Occurrence& o : candidate.at) {
        if (!covered[o.member]) continue;
        if (o.position <= offset - halfWidth || o.position >= offset + halfWidth) continue;
        if (rank > 0 &&
            chosen[rank - 1].positions[o.member] + static_cast<int32_t>(kLength) > o.position)
          continue;
        if (rank < chosen.size() &&
            o.position + static_cast<int32_t>(kLength) > chosen[rank].positions[o.member])
          continue;
        ++count;
      }
      const double score = static_cast<double>(count) - (candidate.variable ? kVariablePenalty : 0);
      if (count > 1 && score > bestScore) bestCandidate = c, bestScore = score, bestOffset = offset;
    }
    if (bestCandidate == SIZE_MAX) break;
    // Narrow the covered members to those the new fragment keeps.
    Chosen fragment{bestCandidate, bestOffset, std::vector<int32_t>(covered.size(), -1)};
    const int64_t halfWidth = WindowHalfWidth(bestOffset, kMatchTolerance);
    const size_t rank = static_cast<size_t>(
        std::lower_bound(chosen.begin(), chosen.end(), bestOffset,
                         [](const Chosen& f, int32_t o) { return f.offset < o; }) -
        chosen.begin());
    std::vector<bool> keeps(covered.size(), false);
    for (const Occurrence& o : candidates[bestCandidate].at) {
      if (!covered[o.member]) continue;
      if (o.position <= bestOffset - halfWidth || o.position >= bestOffset + halfWidth) continue;
      if (rank > 0 &&
          chosen[rank - 1].positions[o.member] + static_cast<int32_t>(kLength) > o.position)
        continue;
      if (rank < chosen.size() &&
          o.position + static_cast<int32_t>(kLength) > chosen[rank].positions[o.member])
        continue;
      keeps[o.member] = true;
      fragment.positions[o.member] = o.position;
    }
    covered = std::move(keeps);
    candidates[bestCandidate].used = true;
    chosen.insert(chosen.begin() + static_cast<ptrdiff_t>(rank), std::move(fragment));
  }
  for (const Chosen& f : chosen) candidates[f.candidate].used = false;
  return chosen;
}

}  // namespace

CampaignChoice ChooseCampaignDefinitions(const std::vector<std::string_view>& members,
                                         const std::vector<bool>& needed, const HamCorpus& ham) {
  CampaignChoice choice;
  std::vector<Candidate> candidates = SharedGrams(members, needed, ham, &choice);
  for (size_t cover = 0; cover < kCampaignCovers; ++cover) {
    // Each cover after the first uses fragments no earlier one used: a
    // variant that lost one definition's text may keep another's.
    for (const CampaignDefinition& d : choice.definitions) {
      for (const Fragment& f : d.fragments) {
        for (Candidate& c : candidates) c.used = c.used || c.text == f.text;
      }
    }
    std::vector<bool> uncaught = needed;
    for (int tries = 0; tries < kMaxTries; ++tries) {
      if (std::count(uncaught.begin(), uncaught.end(), true) < 2) break;
      const std::vector<Chosen> chosen = BuildDefinition(candidates, uncaught);
      // Two fragments at least: one 16-byte fragment says too little.
      if (chosen.size() < 2) break;
      CampaignDefinition definition;
      for (const Chosen& f : chosen)
        definition.fragments.push_back({f.offset, std::string(candidates[f.candidate].text)});
      const std::string signature = SignatureText(definition.fragments);
      size_t newlyCaught = 0;
      for (size_t m = 0; m < members.size(); ++m) {
        if (members[m].empty() || !MatchSignature(signature, members[m], kMatchTolerance)) continue;
        definition.catches.push_back(m);
        newlyCaught += uncaught[m];
      }
      // The most shared fragment goes either way: a refused definition is
      // not built again.
      const size_t mostShared =
          std::max_element(chosen.begin(), chosen.end(), [&](const Chosen& a, const Chosen& b) {
            return candidates[a.candidate].at.size() < candidates[b.candidate].at.size();
          })->candidate;
      if (newlyCaught < 2) {
        candidates[mostShared].used = true;
        continue;
      }
      if (ham.FirstMatchedBy(signature) != SIZE_MAX) {
        ++choice.refusedForHam;
        candidates[mostShared].used = true;
        continue;
      }
      for (size_t m : definition.catches) uncaught[m] = false;
      choice.definitions.push_back(std::move(definition));
    }
  }
  return choice;
}

}  // namespace sigspam::server
