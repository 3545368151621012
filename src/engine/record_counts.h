// The record counts the host reads with GetStat.
#ifndef SIGSPAM_ENGINE_RECORD_COUNTS_H_
#define SIGSPAM_ENGINE_RECORD_COUNTS_H_

namespace sigspam {

// Definition count, published omission count, blocked-IP count, in that
// order. Null pointers are skipped. The first two are read under the
// definitions lock (shared), the last without a lock.
void CountRecords(int* definitions, int* omissions, int* blockedIps);

}  // namespace sigspam

#endif  // SIGSPAM_ENGINE_RECORD_COUNTS_H_
