// The omission lists: texts the normaliser cuts out of every message.
//
// The omission worker fills a staged list during one update pass and then
// publishes it: the published list, which the normaliser reads, is replaced
// by a copy of the staged one in one step under the definitions lock. The
// staged list belongs to the omission worker alone and takes no lock.
#ifndef SIGSPAM_DEFINITIONS_OMISSION_LIST_H_
#define SIGSPAM_DEFINITIONS_OMISSION_LIST_H_

#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_types.h"

namespace sigspam {

// Appends a record to the staged list, fields in record order; the third
// text and the omitted text are stored with ASCII letters lowered.
// Omission worker only.
void AddOmission(int id, std::string_view firstText, int number, std::string_view secondText,
                 std::string_view thirdText, std::string_view omittedText,
                 std::string_view fifthText);

// Empties the staged list. Omission worker only.
void ClearStagedOmissions();

// Replaces the published list by a copy of the staged list, in order; the
// staged list keeps its records. Takes the definitions lock.
void PublishOmissions();

// Number of published omissions; read without a lock.
int GetOmissionCount();

// Appends the omitted text of every published omission, in list order.
// The caller holds the definitions lock.
void SnapshotOmittedTexts(std::vector<std::string>* out);

// The published list. The caller holds the definitions lock.
const std::vector<OmissionRecord>& PublishedOmissions();

// Terminate: empties the published omission list. Takes the definitions
// lock.
void ClearPublishedOmissions();

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_OMISSION_LIST_H_
