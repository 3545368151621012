// EngineState: the one process-wide record of configuration, counters and
// shared state. The definition store, the blocked IP list and the web
// client's internals live in their own modules; this record holds what the
// exported interface and every subsystem share.
//
// Threading: configuration fields are written by the host's setters, which
// take no engine lock and are meant to run before UpdateDefinitions. The
// record-ID ranges are read and written under the ID-range lock. Counters
// and flags that are read without a lock are atomics.
#ifndef SIGSPAM_API_ENGINE_STATE_H_
#define SIGSPAM_API_ENGINE_STATE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace sigspam {

struct UpdateWorker;
class WebClient;

// Sizes of the fixed configuration buffers (terminator included).
inline constexpr int kServiceKeySize = 512;
inline constexpr int kUrlTemplateCount = 7;
inline constexpr int kUrlTemplateSize = 1024;
inline constexpr int kMaxOutputDirectoryLength = 256;
inline constexpr int kLogFileNameLength = 10;  // "virevi.txt"
inline constexpr int kLastErrorSize = 1024;
inline constexpr int kWorkerCount = 5;

inline constexpr const char kDefaultServiceKey[] = "5038271946";
inline constexpr const char kLogFileName[] = "virevi.txt";

// Worker positions, in start and stop order. The timer intervals and the
// worker pointers use the same order.
enum WorkerIndex {
  kDefinitionsWorker = 0,        // CUpdateDefinitions
  kOmissionsWorker = 1,          // CGetOmissions
  kRemoveDefinitionsWorker = 2,  // CRemoveDefinitions
  kBlockedIpsWorker = 3,         // CUpdateIPs
  kRemoveBlockedIpsWorker = 4,   // CRemoveIPs
};

struct EngineState {
  EngineState();
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  // Configuration.
  char serviceKey[kServiceKeySize];
  char urlTemplates[kUrlTemplateCount][kUrlTemplateSize];
  int32_t timerIntervals[kWorkerCount] = {120, 140, 160, 180, 200};
  char outputDirectory[kMaxOutputDirectoryLength + 1] = {};
  char logFilePath[kMaxOutputDirectoryLength + kLogFileNameLength + 1];
  std::atomic<int32_t> debugLevel{0};

  // Record-ID ranges; guarded by the ID-range lock.
  int32_t maxDefinitionId = 0;
  int32_t minDefinitionId = -1;
  int32_t maxIpId = 0;
  int32_t minIpId = -1;

  // Durations of the last classification, in milliseconds.
  std::atomic<uint32_t> matchTimeMs{0};
  std::atomic<uint32_t> totalTimeMs{0};

  // Change flags read and cleared by the daily purges.
  std::atomic<bool> definitionsChanged{false};
  std::atomic<bool> ipsChanged{false};

  std::atomic<bool> serviceStarted{false};
  std::atomic<bool> locksReady{false};

  // The five workers, owned; null until created. Indexed by WorkerIndex.
  UpdateWorker* workers[kWorkerCount] = {};

  // The single web client, owned; constructed with the state, destroyed
  // and cleared by Terminate.
  WebClient* webClient = nullptr;
};

// The process-wide state, constructed on first use (before any export
// returns) and never destroyed before the process ends.
EngineState& Engine();

// Replaces the engine-owned result text with a copy of `text` and returns
// it. The previous text is freed. Safe to call from several threads; a
// pointer returned to one caller becomes invalid at the next call.
const char* StoreResultText(std::string_view text);

// Frees the result text (used by tests to start from a clean state).
void ReleaseResultText();

// Stores each of the four values that is not -1 into its range field,
// under the ID-range lock. Order: maxDefinitionId, minDefinitionId,
// maxIpId, minIpId.
void SetIdRange(int32_t maxDefinitionId, int32_t minDefinitionId, int32_t maxIpId, int32_t minIpId);

}  // namespace sigspam

#endif  // SIGSPAM_API_ENGINE_STATE_H_
