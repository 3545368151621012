#include "update/update_service.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/engine_locks.h"
#include "base/last_error.h"
#include "base/log.h"
#include "base/output_settings.h"
#include "update/cache_writers.h"
#include "update/id_range_queries.h"
#include "update/service_config.h"
#include "update/update_state.h"
#include "update/update_worker.h"
#include "update/worker_loops.h"
#include "web/shared_web_client.h"
#include "web/web_client.h"

namespace sigspam {
namespace {

struct WorkerProfile {
  const char* name;
  UpdateWorker::LoopFunction loop;
  UpdateWorker::PreStartFunction preStart;
  const char* cacheFileName;  // null: not a download worker
};

// Indexed by WorkerIndex; the URL template and timer of a worker sit at
// the same index.
const WorkerProfile kWorkerProfiles[kWorkerCount] = {
    {"CUpdateDefinitions", DefinitionDownloadLoop, GetDefMaxIDsFromWeb, kDefinitionCacheFileName},
    {"CGetOmissions", OmissionsLoop, nullptr, nullptr},
    {"CRemoveDefinitions", RemoveDefinitionsLoop, nullptr, nullptr},
    {"CUpdateIPs", BlockedIpDownloadLoop, GetIPMaxIDsFromWeb, kBlockedIpCacheFileName},
    {"CRemoveIPs", RemoveBlockedIpsLoop, nullptr, nullptr},
};

UpdateWorker* CreateWorker(int index) {
  const WorkerProfile& profile = kWorkerProfiles[index];
  UpdateWorker* worker =
      profile.cacheFileName != nullptr ? new DownloadWorker() : new UpdateWorker();
  worker->logEnabled = Output().debugLevel.load() != 0;
  std::snprintf(worker->name, sizeof(worker->name), "%s", profile.name);
  worker->loop = profile.loop;
  worker->preStart = profile.preStart;
  return worker;
}

int32_t ReadIdRange(int32_t UpdateState::*field) {
  EngineLockGuard guard(EngineLockId::kIdRange);
  return UpdateServiceState().*field;
}

void WriteIdRange(int32_t UpdateState::*field, int32_t value) {
  EngineLockGuard guard(EngineLockId::kIdRange);
  UpdateServiceState().*field = value;
}

// Lowers the removal position to the one the cache file recorded, when
// that is set and smaller.
void LowerRemovalPosition(int32_t UpdateState::*position, int32_t cacheRemovalId) {
  if (cacheRemovalId == -1) return;
  EngineLockGuard guard(EngineLockId::kIdRange);
  if (cacheRemovalId < UpdateServiceState().*position)
    UpdateServiceState().*position = cacheRemovalId;
}

// The worker at `index`, created (with its URL, timer and cache location)
// if it does not exist yet. Null when it had to be created and its URL
// template is empty; the worker is stored all the same.
UpdateWorker* EnsureWorker(int index, bool* created) {
  UpdateState& state = UpdateServiceState();
  const WorkerProfile& profile = kWorkerProfiles[index];
  UpdateWorker*& slot = state.workers[index];
  *created = slot == nullptr;
  if (!*created) return slot;
  slot = CreateWorker(index);
  if (state.urlTemplates[index][0] == '\0') return nullptr;
  if (profile.cacheFileName != nullptr) {
    SetCacheLocation(static_cast<DownloadWorker*>(slot), profile.cacheFileName,
                     Output().outputDirectory);
  }
  std::snprintf(slot->url, sizeof(slot->url), "%s", state.urlTemplates[index]);
  slot->intervalSeconds = state.timerIntervals[index];
  return slot;
}

// Creates the worker at `index` if it does not exist yet, then starts it
// from *startRecordId (a download worker that exists already starts from
// its own last record ID). For a download worker, writes its last record
// ID back into *startRecordId afterwards and lowers its removal position
// (`removalPosition`) to the cache file's.
int32_t EnsureAndStart(int index, int32_t* startRecordId, bool threaded,
                       int32_t UpdateState::*removalPosition = nullptr) {
  if (AllWorkersStopRequested()) return 0;
  bool created = false;
  UpdateWorker* worker = EnsureWorker(index, &created);
  if (worker == nullptr) return -1;
  if (!created && worker->kind == WorkerKind::kDownload) {
    *startRecordId = worker->lastRecordId.load();
  }

  const int32_t result = StartWorker(worker, startRecordId, threaded);
  if (worker->kind != WorkerKind::kDownload) return result;

  auto* download = static_cast<DownloadWorker*>(worker);
  if (result <= 0 && LastErrorIsEmpty()) {
    // The worker's thread may still run (a first cycle without records):
    // read its text under its lock.
    if (download->syncReady) pthread_mutex_lock(&download->lock);
    SetLastError("%s", download->errorText);
    if (download->syncReady) pthread_mutex_unlock(&download->lock);
  }
  *startRecordId = download->lastRecordId.load();
  if (removalPosition != nullptr) {
    LowerRemovalPosition(removalPosition, download->cacheRemovalId.load());
  }
  return result;
}

// The service could not be asked for its ranges (unreachable, or the key
// refused), so no worker runs: load both cache files all the same, so that
// a restarted engine classifies at once. A later successful start goes on
// from there without reading the files again.
void LoadCachesWithoutService() {
  const struct {
    int index;
    bool (*load)(UpdateWorker*);
  } caches[] = {{kDefinitionsWorker, LoadDefinitionCache}, {kBlockedIpsWorker, LoadBlockedIpCache}};
  for (const auto& cache : caches) {
    bool created = false;
    UpdateWorker* worker = EnsureWorker(cache.index, &created);
    if (worker == nullptr || worker->threadCreated) continue;
    cache.load(worker);
  }
}

// Held by UpdateDefinitions and StopAndReleaseWorkers for their whole run:
// a Terminate on one host thread never frees a worker that a start on
// another is creating or starting.
std::mutex& ServiceMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

bool AnyWorkerThreadRunning() {
  for (UpdateWorker* worker : UpdateServiceState().workers) {
    if (worker != nullptr && worker->threadCreated) return true;
  }
  return false;
}

}  // namespace

int StartUpdateService(int threaded) {
  WriteLog("UpdateDefinitions Started");
  std::lock_guard<std::mutex> serviceLock(ServiceMutex());
  // After Terminate has begun nothing starts again.
  if (AllWorkersStopRequested()) return 0;
  PrepareServiceUrls();
  UpdateState& state = UpdateServiceState();
  if (threaded != 0) {
    if (state.serviceStarted.load()) return 0;
    if (!LocksReady()) CreateEngineLocks();
  } else if (AnyWorkerThreadRunning()) {
    // One cycle on this thread would run the loops of workers whose own
    // threads are running them already.
    return 0;
  }
  if (!state.serviceStarted.load()) {
    WebClient* client = SharedWebClient();
    if (client == nullptr) return 0;
    client->Init();
  }
  const bool onThreads = threaded != 0;

  int32_t definitionsStart = 0;
  const int32_t result = EnsureAndStart(kDefinitionsWorker, &definitionsStart, onThreads,
                                        &UpdateState::minDefinitionId);
  if (result <= 0) {
    const UpdateWorker* worker = state.workers[kDefinitionsWorker];
    if (worker != nullptr && !worker->threadCreated && !AllWorkersStopRequested()) {
      LoadCachesWithoutService();
    }
    return result;
  }

  int32_t omissionsStart = 0;
  EnsureAndStart(kOmissionsWorker, &omissionsStart, onThreads);

  int32_t removedDefinitionsStart = ReadIdRange(&UpdateState::minDefinitionId);
  EnsureAndStart(kRemoveDefinitionsWorker, &removedDefinitionsStart, onThreads);

  int32_t blockedIpsStart = ReadIdRange(&UpdateState::maxIpId);
  EnsureAndStart(kBlockedIpsWorker, &blockedIpsStart, onThreads, &UpdateState::minIpId);
  WriteIdRange(&UpdateState::maxIpId, blockedIpsStart);

  int32_t removedBlockedIpsStart = ReadIdRange(&UpdateState::minIpId);
  EnsureAndStart(kRemoveBlockedIpsWorker, &removedBlockedIpsStart, onThreads);

  state.serviceStarted.store(true);
  return result;
}

void InterruptService() {
  RequestAllWorkersStop();
  // Terminate, the only caller, is also the only thread that clears the
  // pointer, after this.
  WebClient* client = SharedWebClient();
  if (client != nullptr) client->Interrupt();
}

void StopAndReleaseWorkers() {
  std::lock_guard<std::mutex> serviceLock(ServiceMutex());
  UpdateState& state = UpdateServiceState();
  for (UpdateWorker*& worker : state.workers) {
    if (worker == nullptr) continue;
    StopWorker(worker);
    ReleaseWorker(worker);
    worker = nullptr;
  }
}

}  // namespace sigspam
