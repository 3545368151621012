// The update workers: plain objects that repeatedly query one endpoint of
// the web service, apply what they receive, and sleep for their interval
// or until they are told to stop. What differs between the five workers
// lies in the loop function and pre-start fields and in the values set at
// creation; there are no virtual operations.
//
// Threading and the worker lock: in threaded mode the loop runs on the
// worker's own thread and holds the worker's lock while it works; it
// releases the lock only around its short pause and inside the timed wait.
// StartWorker and StopWorker (host thread) take the same lock, so StartWorker
// returns only once the first cycle is done and StopWorker signals only a
// waiting worker. The loop function is entered with the lock held (when
// the worker has one) and always returns with it released, whichever way it
// ends.
#ifndef SIGSPAM_UPDATE_UPDATE_WORKER_H_
#define SIGSPAM_UPDATE_UPDATE_WORKER_H_

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "sigspam_protocol.h"

namespace sigspam {

inline constexpr int kWorkerTextSize = 1024;
inline constexpr int kWorkerNameSize = 128;
inline constexpr int kCacheLocationLength = 256;
inline constexpr int kCachePathSize = 512;

inline constexpr int32_t kDefaultWorkerInterval = 120;
inline constexpr int32_t kMaxRecordAgeSeconds = protocol::kMaxRecordAgeSeconds;

enum class WorkerKind { kUpdate, kDownload };

// A one-way gate a thread opens once and another waits at: a binary
// semaphore on a mutex and a condition variable. (std::binary_semaphore
// of libstdc++ 12 can miss its wake-up where the system has no futex, as on
// Windows, leaving the waiter blocked for good.)
class StartGate {
 public:
  // Opens the gate for one Wait.
  void Post() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_ = true;
    }
    postedChanged_.notify_one();
  }

  // Blocks until the gate is open, then closes it again.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    postedChanged_.wait(lock, [this] { return posted_; });
    posted_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable postedChanged_;
  bool posted_ = false;
};

struct UpdateWorker {
  using PreStartFunction = int32_t (*)();
  using LoopFunction = int (*)(UpdateWorker*);

  explicit UpdateWorker(WorkerKind kind = WorkerKind::kUpdate);
  // Destroys the lock and condition variable if they still exist. The
  // thread must have been joined (StopWorker).
  ~UpdateWorker();
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;

  // Prepared query prefix, copied from the URL template at creation.
  char url[kWorkerTextSize] = {};
  // Record ID the next query starts from. Read by the host after StartWorker.
  std::atomic<int32_t> lastRecordId{0};
  char errorText[kWorkerTextSize] = {};
  int32_t intervalSeconds = kDefaultWorkerInterval;
  // Stop requests seen; the loop ends when it is non-zero.
  std::atomic<int32_t> stopRequests{0};
  char name[kWorkerNameSize] = {};
  pthread_t thread{};
  pthread_mutex_t lock;
  pthread_cond_t wakeup;
  // Records processed since the last start (meaning per loop).
  int32_t receivedCount = 0;
  // Run the loop on its own thread; when false one cycle on the caller's.
  bool threaded = true;
  bool logEnabled = false;
  PreStartFunction preStart = nullptr;
  LoopFunction loop = nullptr;
  // Loop passes begun since construction.
  int32_t passCount = 0;
  // Lock and wakeup exist.
  bool syncReady = false;

  const WorkerKind kind;
  // A thread was created and has not been joined yet.
  bool threadCreated = false;
  // Posted by a new thread once it holds the worker's lock: StartWorker
  // waits for it before it takes the lock itself, so it never overtakes the
  // worker.
  StartGate loopEntered;
};

// An UpdateWorker that also keeps a cache file.
struct DownloadWorker : UpdateWorker {
  DownloadWorker();

  int32_t maxAgeSeconds = kMaxRecordAgeSeconds;
  // Time (seconds since 1970) of the last purge of old records.
  double lastPurgeTime = 0;
  char cacheFileName[kCacheLocationLength + 1] = {};
  // Empty: the host executable's directory.
  char cacheDirectory[kCacheLocationLength + 1] = {};
  char cachePath[kCachePathSize] = {};
  // Removal position read from the cache file's header; -1 when none.
  std::atomic<int32_t> cacheRemovalId{-1};
  // The cache file has been read (it is read once per worker).
  bool cacheLoaded = false;
};

// Frees a worker of either kind (the types have no virtual destructor).
void ReleaseWorker(UpdateWorker* worker);

// Starts the worker: reads *startRecordId into lastRecordId, runs the
// pre-start query, then runs the loop on a new thread (threaded) or for one
// cycle on this thread. Returns receivedCount once the first cycle is done,
// the pre-start query's result when that is 0 or less (with "Couldn't get
// Max/Min" in errorText), or 0 when the thread cannot be created. A thread
// left from an earlier start of the same worker is stopped and joined
// first. Host thread only.
int32_t StartWorker(UpdateWorker* worker, const int32_t* startRecordId, bool threaded);

// Counts a stop request, signals the waiting worker, joins its thread and
// destroys its lock and condition variable. Returns 1. Host thread only.
int StopWorker(UpdateWorker* worker);

// A log line of the worker: "<name>: <message>", when its logging is on.
void LogWorker(const UpdateWorker* worker, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Stores the cache file name and directory (each at most 256 characters;
// false and nothing stored otherwise).
bool SetCacheLocation(DownloadWorker* worker, const char* fileName, const char* directory);

// The cache file's path: the cache directory (or, when that is empty, the
// host executable's directory with its trailing separator) followed by the
// file name; no separator is inserted. Fails with an empty *out when the
// file name is empty, the executable's directory is unknown, or the path
// does not fit the 512-byte path field.
bool BuildCachePath(const DownloadWorker* worker, std::string* out);

// The worker's lock as the loop holds it: held on entry when the worker
// has a lock, released on every way out of the loop. For loop functions
// only (it assumes the lock is held when it is constructed).
class WorkerLockState {
 public:
  explicit WorkerLockState(UpdateWorker* worker);
  ~WorkerLockState();
  WorkerLockState(const WorkerLockState&) = delete;
  WorkerLockState& operator=(const WorkerLockState&) = delete;

  void Take();
  void Release();
  bool held() const { return held_; }

 private:
  UpdateWorker* worker_;
  bool held_;
};

// The pause at the end of a cycle: releases the lock, sleeps 50 ms, and for
// a threaded worker takes the lock again and waits on `wakeup` until now +
// intervalSeconds, logging "Get the signal, stop the thread" (and counting
// a stop request), `timeoutFormat` with the interval, or "Error:
// pthread_cond_timedwait". A wake-up without a stop request (spurious)
// waits on until the deadline.
enum class PauseResult {
  kEndOfRun,       // not threaded: the loop ends here, lock released
  kStopRequested,  // a stop request was seen; lock held
  kContinue,       // next pass; lock held
};
PauseResult PauseUntilNextCycle(UpdateWorker* worker, WorkerLockState* lock,
                                const char* timeoutFormat);

// The pause before a failed query is tried again: `milliseconds`, or less
// when every worker is told to stop (RequestAllWorkersStop). The worker
// keeps its lock, as while it works. False when a stop is pending (the
// loop should end).
bool PauseBeforeRetry(UpdateWorker* worker, int milliseconds);

// Whether the worker should leave its loop: a stop request of its own, or
// the stop of every worker (RequestAllWorkersStop).
bool StopRequested(const UpdateWorker* worker);

// Tells every worker, running or still to be started, to stop: retry
// pauses end at once and each worker leaves its loop at its next pass.
// Workers waiting for their interval still need their own StopWorker,
// which Terminate gives them in order. Any thread; cannot be undone.
void RequestAllWorkersStop();
bool AllWorkersStopRequested();

// Current calendar time in seconds since 1970.
double NowSeconds();

}  // namespace sigspam

#endif  // SIGSPAM_UPDATE_UPDATE_WORKER_H_
