#include "definitions/matcher.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "definitions/definition_store.h"
#include "definitions/signature.h"

namespace sigspam {
namespace {

using Candidate = MatchState::Candidate;

}  // namespace

MatchState& ThisThreadMatchState() {
  thread_local MatchState state;
  return state;
}

bool MatchDefinitions(const DefinitionStore& store, std::string_view text, int multiplier,
                      std::string* resultList, int* definitionId, MatchState* state) {
  resultList->clear();
  if (text.empty()) return false;

  std::vector<Candidate>& candidates = state->candidates;
  candidates.clear();

  store.keywords().MarkPresent(text, &state->presence);
  if (store.empty()) {
    *definitionId = 0;
    return false;
  }

  // Every definition that passes the keyword condition and can match this
  // text is listed where one of the walks below reaches it (see
  // DefinitionStore::grams()); it may be reached more than once. The
  // inline checks reject most of the others without reading the record.
  const uint8_t* presence = state->presence.bytes();
  auto consider = [&](const AnchoredDefinition& anchored) {
    if (presence[anchored.checks[0]] & presence[anchored.checks[1]] &
        presence[anchored.checks[2]]) {
      candidates.push_back(Candidate{anchored.id, anchored.record});
    }
  };
  for (const uint32_t slot : state->presence.slots()) {
    if (!store.AnchorsDefinitions(slot)) continue;
    const KeywordEntry* entry = store.keywords().EntryAtSlot(slot);
    for (const AnchoredDefinition& anchored : entry->index.anchored) consider(anchored);
  }
  for (const AnchoredDefinition& anchored : store.unanchored()) consider(anchored);

  // The candidates are judged in ascending ID order until the first match
  // (a definition listed twice comes out twice in a row), from a heap, so
  // that only as many are ordered as are judged.
  const auto later = [](const Candidate& a, const Candidate& b) { return a.id > b.id; };
  std::make_heap(candidates.begin(), candidates.end(), later);
  const DefinitionRecord* previous = nullptr;
  // Judges the candidates with IDs below `end`; true on a match.
  auto judgeBelow = [&](int64_t end) {
    while (!candidates.empty() && candidates.front().id < end) {
      std::pop_heap(candidates.begin(), candidates.end(), later);
      const DefinitionRecord* record = candidates.back().record;
      candidates.pop_back();
      if (record == previous) continue;
      previous = record;
      if (MatchSignature(record->signature, text, multiplier) &&
          store.LinkedKeywordsPresent(*record, presence)) {
        *definitionId = record->id;
        *resultList += std::to_string(record->id);
        *resultList += ',';
        return true;
      }
    }
    return false;
  };

  // The gram index goes shard by shard, in ascending ID order: once a
  // shard has been scanned, every candidate below its end is known, and
  // a match among them makes the later shards' definitions irrelevant.
  // With a multiplier of 0 or below every window is empty: nothing in the
  // gram index can match.
  if (multiplier > 0) {
    const int64_t m = multiplier;
    const GramIndex& grams = store.grams();
    for (size_t shard = 0; shard < grams.shardCount(); ++shard) {
      grams.Scan(text, shard, [&](const AnchoredDefinition& anchored, size_t position) {
        const int64_t at = static_cast<int64_t>(position);
        const int64_t center = int64_t{anchored.offset} + anchored.gramOffset;
        const int64_t halfWidth = m * anchored.root;
        if (center - halfWidth < at && at < center + halfWidth) {
          const size_t before = candidates.size();
          consider(anchored);
          if (candidates.size() != before) {
            std::push_heap(candidates.begin(), candidates.end(), later);
          }
        }
      });
      if (judgeBelow(grams.ShardEnd(shard))) return true;
    }
  }
  if (judgeBelow(INT64_MAX)) return true;
  *definitionId = 0;
  return false;
}

bool MatchDefinitions(const DefinitionStore& store, std::string_view text, int multiplier,
                      std::string* resultList, int* definitionId) {
  return MatchDefinitions(store, text, multiplier, resultList, definitionId,
                          &ThisThreadMatchState());
}

bool MatchDefinitions(std::string_view text, int multiplier, std::string* resultList,
                      int* definitionId) {
  return MatchDefinitions(Definitions(), text, multiplier, resultList, definitionId);
}

}  // namespace sigspam
