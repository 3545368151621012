#include "definitions/matcher.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "definitions/definition_store.h"
#include "definitions/signature.h"

namespace sigspam {
namespace {

bool AllKeywordsPresent(const DefinitionRecord& record) {
  for (const KeywordEntry* entry : record.keywordFlags) {
    if (!entry->present) return false;
  }
  return true;
}

}  // namespace

bool MatchDefinitions(DefinitionStore& store, std::string_view text, int multiplier,
                      std::string* resultList, int* definitionId) {
  resultList->clear();
  if (text.empty()) return false;

  std::vector<KeywordEntry*> present;
  store.keywords().MarkPresent(text, &present);
  if (store.empty()) {
    *definitionId = 0;
    return false;
  }

  // Every definition that passes the keyword condition and can match is
  // anchored under a present keyword or unanchored, exactly once. Its
  // inline checks reject most of the others without reading the record.
  const uint8_t* presence = store.keywords().presence();
  using Candidate = std::pair<int32_t, const DefinitionRecord*>;
  std::vector<Candidate> candidates;
  auto consider = [&](const AnchoredDefinition& anchored) {
    if (presence[anchored.checks[0]] & presence[anchored.checks[1]] &
        presence[anchored.checks[2]]) {
      candidates.emplace_back(anchored.id, anchored.record);
    }
  };
  for (const KeywordEntry* entry : present) {
    for (const AnchoredDefinition& anchored : entry->index.anchored) consider(anchored);
  }
  for (const AnchoredDefinition& anchored : store.unanchored()) consider(anchored);

  // Judge the candidates in ascending ID order until the first match; a
  // heap orders only as many as are judged.
  const auto later = [](const Candidate& a, const Candidate& b) { return a.first > b.first; };
  std::make_heap(candidates.begin(), candidates.end(), later);
  while (!candidates.empty()) {
    std::pop_heap(candidates.begin(), candidates.end(), later);
    const DefinitionRecord* record = candidates.back().second;
    candidates.pop_back();
    if (AllKeywordsPresent(*record) && MatchSignature(record->signature, text, multiplier)) {
      *definitionId = record->id;
      *resultList += std::to_string(record->id);
      *resultList += ',';
      return true;
    }
  }
  *definitionId = 0;
  return false;
}

bool MatchDefinitions(std::string_view text, int multiplier, std::string* resultList,
                      int* definitionId) {
  return MatchDefinitions(Definitions(), text, multiplier, resultList, definitionId);
}

}  // namespace sigspam
