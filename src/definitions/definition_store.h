// The definition store: spam definitions keyed by record ID, the keyword
// index that lets the matcher skip definitions, and the omission lists.
#ifndef SIGSPAM_DEFINITIONS_DEFINITION_STORE_H_
#define SIGSPAM_DEFINITIONS_DEFINITION_STORE_H_

#include <string>
#include <vector>

namespace sigspam {

// Number of definitions; read without a lock.
int GetDefinitionCount();

// Number of published omissions; read without a lock.
int GetOmissionCount();

// Appends the omitted text of every published omission, in list order.
// The caller holds the definitions lock.
void SnapshotOmittedTexts(std::vector<std::string>* out);

// Terminate: releases the keyword index and leaves it empty.
void ReleaseKeywordIndex();

// Terminate: empties the published omission list.
void ClearPublishedOmissions();

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_DEFINITION_STORE_H_
