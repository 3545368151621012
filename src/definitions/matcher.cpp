#include "definitions/matcher.h"

#include <algorithm>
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
  // anchored under a present keyword or unanchored, exactly once.
  std::vector<const DefinitionRecord*> candidates;
  for (const KeywordEntry* entry : present) {
    for (const DefinitionRecord* record : entry->index.anchored) {
      if (AllKeywordsPresent(*record)) candidates.push_back(record);
    }
  }
  for (const DefinitionRecord* record : store.unanchored()) {
    if (AllKeywordsPresent(*record)) candidates.push_back(record);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const DefinitionRecord* a, const DefinitionRecord* b) { return a->id < b->id; });

  for (const DefinitionRecord* record : candidates) {
    if (MatchSignature(record->signature, text, multiplier)) {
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
