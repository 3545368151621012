// Statistics and dumps of the definition store, for the host.
#ifndef SIGSPAM_DEFINITIONS_STATISTICS_H_
#define SIGSPAM_DEFINITIONS_STATISTICS_H_

namespace sigspam {

// Definition count, omission count, blocked-IP count. Null pointers are
// skipped.
void GetStat(int* definitions, int* omissions, int* blockedIps);

// Newest and oldest definition time (-1 and 0 for an empty store).
void GetMaxMinDef(int* newest, int* oldest);

// Per-keyword statistics file; 1 on success, 0 on failure.
int WriteDefStat(const char* path);

// Dump of every definition in record form; 1 on success, 0 if the file
// cannot be opened.
int WriteDefsToFile(const char* path);

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_STATISTICS_H_
