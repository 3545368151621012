// Statistics and dumps of the definition store, for the host. Each call
// holds the definitions lock shared (when the engine's locks are in use)
// while it reads the store; none changes it, so they run beside
// classifications. Failures are reported by the return
// value only.
#ifndef SIGSPAM_DEFINITIONS_STATISTICS_H_
#define SIGSPAM_DEFINITIONS_STATISTICS_H_

namespace sigspam {

// Newest and oldest definition time, truncated to 32-bit integers; -1 and
// 0 for an empty store (a time outside the 32-bit range reads 0). The two
// values are also kept as the process-wide date extremes of the last call.
void DefinitionDateRange(int* newest, int* oldest);

// The date extremes kept by the last GetMaxMinDef call (newest, oldest).
void LastDateExtremes(double* newest, double* oldest);

// Writes the per-keyword statistics file: one line "<keyword>, <count>\r\n"
// per keyword entry in index order, then "Total is <sum>\r\n". An existing
// file is replaced. Returns 1, or 0 if the file cannot be created or a
// write fails.
int WriteKeywordStatistics(const char* path);

// Dumps every definition, in ascending ID order, as definition records:
// "<id>,<signature>,<attribute1>,<attribute2>,<attribute3>,<attribute4>,<dateText>{[]}",
// with no line breaks. Returns 1, or 0 if the file cannot be opened or a
// write fails.
int DumpDefinitions(const char* path);

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_STATISTICS_H_
