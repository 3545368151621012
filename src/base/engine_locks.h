// The five engine locks.
//
// The locks come into use when the first threaded UpdateDefinitions call
// creates them (CreateEngineLocks) and go out of use at Terminate
// (DestroyEngineLocks). Until then the engine runs single-threaded and every
// lock and unlock is skipped, so the same code serves the host-thread-only
// phase and the threaded phase.
//
// Each lock is a reader/writer lock. An operation that only reads what the
// lock guards (a classification, a normalisation, a statistics walk, the
// cache writer's walk, an address lookup) takes it shared, so that such
// operations run side by side; an operation that changes it takes it
// exclusive and runs alone. A waiting exclusive taker holds back new shared
// takers, so a steady stream of classifications never starves an update.
//
// Rules: an operation holds at most one engine lock, except that the log
// lock may be taken inside another one. A worker's own lock is always taken
// before any engine lock. A thread never takes a lock it already holds, not
// even shared.
#ifndef SIGSPAM_BASE_ENGINE_LOCKS_H_
#define SIGSPAM_BASE_ENGINE_LOCKS_H_

#include <mutex>
#include <shared_mutex>

namespace sigspam {

enum class EngineLockId {
  kDefinitions = 0,  // definition store, keyword index, published omissions, classification
  kWebQuery = 1,     // the web client and its reply decoding
  kIdRange = 2,      // the four record-ID range values
  kIpList = 3,       // blocked IP list
  kLog = 4,          // log lines
};

enum class LockMode {
  kExclusive,  // changes what the lock guards
  kShared,     // only reads it
};

// A reader/writer lock that lets a waiting writer go first: the writer
// passes the turnstile and keeps it while it waits for the readers inside
// to leave, and every new reader must pass the turnstile too.
class EngineLock {
 public:
  void Lock();
  void Unlock();
  void LockShared();
  void UnlockShared();

 private:
  std::mutex turnstile_;
  std::shared_mutex lock_;
};

// Takes the lock if the engine's locks are in use, and releases it on
// destruction or Release(). Remembers whether (and how) it took the lock, so
// a change of the locks' state in between never unlocks a lock it did not
// lock.
class EngineLockGuard {
 public:
  explicit EngineLockGuard(EngineLockId id, LockMode mode = LockMode::kExclusive);
  ~EngineLockGuard();
  EngineLockGuard(const EngineLockGuard&) = delete;
  EngineLockGuard& operator=(const EngineLockGuard&) = delete;

  // Releases the lock early; later calls and the destructor do nothing.
  void Release();

 private:
  EngineLock* held_ = nullptr;
  LockMode mode_;
};

// Puts the locks into use, in the order definitions, web query, ID range,
// IP list, log, and sets locksReady. A second call does nothing.
void CreateEngineLocks();

// Takes the locks out of use and clears locksReady.
void DestroyEngineLocks();

// Whether the locks are in use.
bool LocksReady();

}  // namespace sigspam

#endif  // SIGSPAM_BASE_ENGINE_LOCKS_H_
