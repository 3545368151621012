// UpdateState: the update service's settings and shared state: the service
// key, the seven URL templates, the worker intervals, the four record-ID
// range values, the five workers and whether the service has started.
//
// Threading: the settings are written by the host's setters, which take no
// engine lock and are meant to run before UpdateDefinitions. The record-ID
// ranges are read and written under the ID-range lock. The workers and the
// started flag belong to the host thread that starts and stops the service.
#ifndef SIGSPAM_UPDATE_UPDATE_STATE_H_
#define SIGSPAM_UPDATE_UPDATE_STATE_H_

#include <atomic>
#include <cstdint>

#include "sigspam.h"

namespace sigspam {

struct UpdateWorker;

// Sizes of the fixed configuration buffers (terminator included).
// The key buffer also holds the key's protected form, twice as long.
inline constexpr int kServiceKeySize = 512;
static_assert(kServiceKeySize >= 2 * SIGSPAM_MAX_KEY_LENGTH + 1);
inline constexpr int kUrlTemplateCount = 7;
inline constexpr int kUrlTemplateSize = SIGSPAM_MAX_URL_LENGTH + 1;
inline constexpr int kWorkerCount = 5;

inline constexpr const char kDefaultServiceKey[] = "5038271946";

// Worker positions, in start and stop order. The timer intervals and the
// worker pointers use the same order.
enum WorkerIndex {
  kDefinitionsWorker = 0,        // CUpdateDefinitions
  kOmissionsWorker = 1,          // CGetOmissions
  kRemoveDefinitionsWorker = 2,  // CRemoveDefinitions
  kBlockedIpsWorker = 3,         // CUpdateIPs
  kRemoveBlockedIpsWorker = 4,   // CRemoveIPs
};

struct UpdateState {
  UpdateState();
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // Settings.
  char serviceKey[kServiceKeySize];
  char urlTemplates[kUrlTemplateCount][kUrlTemplateSize];
  int32_t timerIntervals[kWorkerCount] = {120, 140, 160, 180, 200};

  // Record-ID ranges; guarded by the ID-range lock.
  int32_t maxDefinitionId = 0;
  int32_t minDefinitionId = -1;
  int32_t maxIpId = 0;
  int32_t minIpId = -1;

  // The five workers, owned; null until created. Indexed by WorkerIndex.
  UpdateWorker* workers[kWorkerCount] = {};

  std::atomic<bool> serviceStarted{false};
};

// The process-wide state, constructed on first use and never destroyed
// (worker threads may still read it while static destructors run).
UpdateState& UpdateServiceState();

// Stores each of the four values that is not -1 into its range field,
// under the ID-range lock. Order: maxDefinitionId, minDefinitionId,
// maxIpId, minIpId.
void SetIdRange(int32_t maxDefinitionId, int32_t minDefinitionId, int32_t maxIpId, int32_t minIpId);

}  // namespace sigspam

#endif  // SIGSPAM_UPDATE_UPDATE_STATE_H_
