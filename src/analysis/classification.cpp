/*
 * Stub classifiers that report every message as clean with definition ID 0, and a normaliser that
 * returns an empty text of length 0.
 */
#include "analysis/classification.h"

#include "api/engine_state.h"

namespace sigspam {

// Placeholders until classification exists: every message is clean.
int IsSpam(const char*, const char*, const char*, const char*, const char*, const char*,
           int* definitionId) {
  *definitionId = 0;
  return 0;
}

int IsSpamByMime(const char*, int* definitionId) {
  *definitionId = 0;
  return 0;
}

const char* NormalizeEmail(const char*, const char*, const char*, const char*, const char*,
                           int* length) {
  *length = 0;
  // The empty result goes through StoreResultText, so callers get the same kind of pointer as
  // other returned texts.
  return StoreResultText("");
}

}  // namespace sigspam
