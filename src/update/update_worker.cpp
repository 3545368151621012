/*
 * Runs the lifecycle of one update worker. StartWorker stores the starting record ID and runs the
 * optional pre-start step. It then either starts a thread that enters the loop holding the
 * worker's lock, or runs the loop inline, and afterwards reads the received count under that lock.
 * Stopping combines a per-worker counter, a condition signal given under the lock, and one
 * process-wide stop signal that StopRequested also reads. The file also builds cache-file paths.
 */
#include "update/update_worker.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/log.h"
#include "platform/clock.h"
#include "platform/executable_path.h"
#include "platform/stop_signal.h"
#include "update/update_state.h"

namespace sigspam {
namespace {

// Never destroyed: a worker thread may look at it until it is joined,
// whenever that is.
StopSignal& AllWorkersStop() {
  static StopSignal* signal = new StopSignal();
  return *signal;
}

// Creates lock and wakeup. The wakeup's deadlines are calendar times, the
// clock pthread_cond_timedwait uses by default.
void CreateSync(UpdateWorker* worker) {
  pthread_mutex_init(&worker->lock, nullptr);
  pthread_cond_init(&worker->wakeup, nullptr);
  worker->syncReady = true;
}

void DestroySync(UpdateWorker* worker) {
  if (!worker->syncReady) return;
  pthread_cond_destroy(&worker->wakeup);
  pthread_mutex_destroy(&worker->lock);
  worker->syncReady = false;
}

// Runs the loop with the worker's lock held on entry, as loops expect.
void RunLoop(UpdateWorker* worker, bool announce) {
  if (worker->syncReady) pthread_mutex_lock(&worker->lock);
  if (announce) worker->loopEntered.Post();
  worker->loop(worker);
}

void* ThreadMain(void* argument) {
  RunLoop(static_cast<UpdateWorker*>(argument), /*announce=*/true);
  return nullptr;
}

// Signals the worker's thread to stop and joins it.
void SignalAndJoin(UpdateWorker* worker) {
  // The counter is raised before the signal, and the signal is given under the lock. A thread
  // between its StopRequested check and its wait holds that lock, so it cannot miss the signal.
  worker->stopRequests.fetch_add(1);
  if (worker->syncReady) {
    pthread_mutex_lock(&worker->lock);
    pthread_cond_signal(&worker->wakeup);
    pthread_mutex_unlock(&worker->lock);
  }
  if (worker->threadCreated) {
    pthread_join(worker->thread, nullptr);
    worker->threadCreated = false;
    LogWorker(worker, "After pthread_join");
  }
}

}  // namespace

UpdateWorker::UpdateWorker(WorkerKind workerKind) : kind(workerKind) {}

UpdateWorker::~UpdateWorker() { DestroySync(this); }

DownloadWorker::DownloadWorker() : UpdateWorker(WorkerKind::kDownload) {}

void ReleaseWorker(UpdateWorker* worker) {
  if (worker == nullptr) return;
  if (worker->kind == WorkerKind::kDownload) {
    delete static_cast<DownloadWorker*>(worker);
  } else {
    delete worker;
  }
}

void LogWorker(const UpdateWorker* worker, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WorkerLogV(worker->logEnabled, worker->name, format, args);
  va_end(args);
}

int32_t StartWorker(UpdateWorker* worker, const int32_t* startRecordId, bool threaded) {
  // A thread from an earlier start (one whose first cycle gave no record,
  // so the service did not count as started) must not run beside a new one
  // on the same worker.
  if (worker->threadCreated) {
    SignalAndJoin(worker);
    // Reset after the join; a count left over from the old thread would make the new one stop at
    // once.
    worker->stopRequests.store(0);
  }

  worker->threaded = threaded;
  worker->receivedCount = 0;
  if (threaded && !worker->syncReady) CreateSync(worker);
  worker->lastRecordId.store(*startRecordId);

  if (worker->preStart != nullptr) {
    // On failure no thread is created, and the worker's error text holds the fixed message for the
    // caller.
    const int32_t result = worker->preStart();
    if (result <= 0) {
      std::snprintf(worker->errorText, sizeof(worker->errorText), "%s", "Couldn't get Max/Min");
      return result;
    }
  }

  if (threaded) {
    if (pthread_create(&worker->thread, nullptr, ThreadMain, worker) != 0) return 0;
    worker->threadCreated = true;
    // The thread holds its lock from here until its first wait.
    worker->loopEntered.Wait();
  } else {
    RunLoop(worker, /*announce=*/false);
  }

  int32_t received = 0;
  // For a threaded start this blocks until the loop first releases the lock, so the count read is
  // the one its first cycle left.
  if (worker->syncReady) pthread_mutex_lock(&worker->lock);
  LogWorker(worker, "From Start Function: getting definitions from the server Completed");
  received = worker->receivedCount;
  if (worker->syncReady) pthread_mutex_unlock(&worker->lock);
  return received;
}

int StopWorker(UpdateWorker* worker) {
  SignalAndJoin(worker);
  // Destroyed only after the join, when no thread can still use the lock or the wakeup.
  DestroySync(worker);
  worker->receivedCount = 0;
  return 1;
}

bool SetCacheLocation(DownloadWorker* worker, const char* fileName, const char* directory) {
  if (std::strlen(fileName) > kCacheLocationLength ||
      std::strlen(directory) > kCacheLocationLength) {
    return false;
  }
  std::strcpy(worker->cacheFileName, fileName);
  std::strcpy(worker->cacheDirectory, directory);
  return true;
}

bool BuildCachePath(const DownloadWorker* worker, std::string* out) {
  out->clear();
  if (worker->cacheFileName[0] == '\0') return false;
  // The file name is appended with no separator, so the directory text must end in one; an empty
  // directory means the executable's directory.
  std::string path = worker->cacheDirectory[0] == '\0' ? ExecutableDirectory()
                                                       : std::string(worker->cacheDirectory);
  if (path.empty()) return false;
  path.append(worker->cacheFileName);
  // The path must leave room for a terminator in a buffer of kCachePathSize bytes.
  if (path.size() >= static_cast<size_t>(kCachePathSize)) return false;
  *out = std::move(path);
  return true;
}

// A worker with lock and wakeup enters its loop holding the lock (RunLoop), so the guard starts as
// its owner. Without them it never locks.
WorkerLockState::WorkerLockState(UpdateWorker* worker)
    : worker_(worker), held_(worker->syncReady) {}

WorkerLockState::~WorkerLockState() { Release(); }

void WorkerLockState::Take() {
  if (held_ || !worker_->syncReady) return;
  pthread_mutex_lock(&worker_->lock);
  held_ = true;
}

void WorkerLockState::Release() {
  if (!held_) return;
  pthread_mutex_unlock(&worker_->lock);
  held_ = false;
}

PauseResult PauseUntilNextCycle(UpdateWorker* worker, WorkerLockState* lock,
                                const char* timeoutFormat) {
  lock->Release();
  SleepMs(50);
  if (!worker->threaded) return PauseResult::kEndOfRun;

  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += worker->intervalSeconds;
  // The deadline is the interval from now with the fraction dropped: at 100.7 s with a 120 s
  // interval it is 220.0 s, a wait of about 119.3 s.
  deadline.tv_nsec = 0;

  lock->Take();
  // Checked under the same lock that SignalAndJoin signals under, so a stop raised earlier is not
  // waited through.
  if (StopRequested(worker)) return PauseResult::kStopRequested;
  int result;
  do {
    result = pthread_cond_timedwait(&worker->wakeup, &worker->lock, &deadline);
    // A wake-up that no stop request explains is spurious: wait on.
  } while (result == 0 && worker->stopRequests.load() == 0);
  if (result == 0) {
    LogWorker(worker, "Get the signal, stop the thread");
    worker->stopRequests.fetch_add(1);
  } else if (result == ETIMEDOUT) {
    LogWorker(worker, timeoutFormat, worker->intervalSeconds);
  } else {
    LogWorker(worker, "Error: pthread_cond_timedwait");
  }
  // On every waited path the lock is held again on return, and kContinue comes even after a stop
  // signal, which the raised counter reports to StopRequested. The unthreaded case returned
  // earlier with the lock released.
  return PauseResult::kContinue;
}

bool PauseBeforeRetry(UpdateWorker* worker, int milliseconds) {
  // Waits on the process-wide stop signal, so RequestAllWorkersStop can end the pause early; true
  // means the worker may retry.
  AllWorkersStop().SleepFor(milliseconds);
  return !StopRequested(worker);
}

bool StopRequested(const UpdateWorker* worker) {
  return worker->stopRequests.load() != 0 || AllWorkersStop().IsRaised();
}

void RequestAllWorkersStop() { AllWorkersStop().Raise(); }

bool AllWorkersStopRequested() { return AllWorkersStop().IsRaised(); }

double NowSeconds() { return static_cast<double>(std::time(nullptr)); }

}  // namespace sigspam
