#include "definitions/definition_store.h"

namespace sigspam {

// Placeholders until the store exists: it is always empty.
int GetDefinitionCount() { return 0; }
int GetOmissionCount() { return 0; }
void SnapshotOmittedTexts(std::vector<std::string>* /*out*/) {}
void ReleaseKeywordIndex() {}
void ClearPublishedOmissions() {}

}  // namespace sigspam
