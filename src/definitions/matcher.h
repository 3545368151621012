// The signature matcher: decides whether a normalised message text matches
// a definition of the store.
//
// A run first finds which keywords occur in the text (one pass over the
// text), then judges, in the store's iteration order (ascending ID), the
// definitions whose linked keywords are all present, and stops at the
// first whose signature matches (signature.h). Only the definitions that
// may match this text are looked at: those whose listed gram occurs inside
// its window (passes over the text's 8-byte grams, one per shard of the
// gram index in ascending ID order, stopping at the first shard that
// yields a match: gram_index.h), and the few without such a fragment that
// are listed under a present keyword (definition_store.h). So the cost
// follows the text and the candidates rather than the size of the store;
// the outcome is that of judging every definition in ID order.
//
// A run only reads the store: what it finds goes into a MatchState of the
// caller's, so that any number of runs over the same store go in parallel
// as long as nothing changes the store meanwhile.
#ifndef SIGSPAM_DEFINITIONS_MATCHER_H_
#define SIGSPAM_DEFINITIONS_MATCHER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/keyword_index.h"

namespace sigspam {

class DefinitionStore;
struct DefinitionRecord;

// The working state of matcher runs: the keywords found in the last text,
// and the candidate list. Kept from run to run, so that a run allocates
// nothing once they have grown. One thread at a time.
struct MatchState {
  struct Candidate {
    int32_t id;
    const DefinitionRecord* record;
  };
  KeywordPresence presence;  // of the last run that got past the empty-text check
  std::vector<Candidate> candidates;
};

// The calling thread's own MatchState, used by the MatchDefinitions
// overloads that take none.
MatchState& ThisThreadMatchState();

// Matches `text` against `store`. Clears *resultList. For an empty text
// returns false and touches nothing else. Otherwise runs the keyword pass
// into state->presence; on a match appends "<id>," to *resultList, stores
// the ID in *definitionId and returns true; without one stores 0 and
// returns false. Reads `store` only: the caller keeps it from changing
// during the run.
bool MatchDefinitions(const DefinitionStore& store, std::string_view text, int multiplier,
                      std::string* resultList, int* definitionId, MatchState* state);

// The same with the calling thread's MatchState.
bool MatchDefinitions(const DefinitionStore& store, std::string_view text, int multiplier,
                      std::string* resultList, int* definitionId);

// The same over the process-wide store. The caller holds the definitions
// lock, shared at least (when the engine's locks are in use).
bool MatchDefinitions(std::string_view text, int multiplier, std::string* resultList,
                      int* definitionId);

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_MATCHER_H_
