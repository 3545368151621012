// The signature matcher: decides whether a normalised message text matches
// a definition of the store.
//
// A run first sets every keyword entry's `present` flag (one pass over the
// text), then judges, in the store's iteration order (ascending ID), the
// definitions whose linked keywords are all present, and stops at the
// first whose signature matches (signature.h). Only the definitions that
// may match this text are looked at: those whose listed gram occurs inside
// its window (one pass over the text's 8-byte grams, gram_index.h), and
// the few without such a fragment that are listed under a present keyword
// (definition_store.h). So the cost follows the text and the candidates
// rather than the size of the store; the outcome is that of judging every
// definition in ID order.
#ifndef SIGSPAM_DEFINITIONS_MATCHER_H_
#define SIGSPAM_DEFINITIONS_MATCHER_H_

#include <string>
#include <string_view>

namespace sigspam {

class DefinitionStore;

// Matches `text` against `store`. Clears *resultList. For an empty text
// returns false and touches nothing else. Otherwise runs the keyword pass;
// on a match appends "<id>," to *resultList, stores the ID in
// *definitionId and returns true; without one stores 0 and returns false.
// The caller serialises runs and changes of `store` (the keyword flags are
// written by every run).
bool MatchDefinitions(DefinitionStore& store, std::string_view text, int multiplier,
                      std::string* resultList, int* definitionId);

// The same over the process-wide store. The caller holds the definitions
// lock (when the engine's locks are in use).
bool MatchDefinitions(std::string_view text, int multiplier, std::string* resultList,
                      int* definitionId);

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_MATCHER_H_
