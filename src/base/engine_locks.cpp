#include "base/engine_locks.h"

#include <array>
#include <atomic>

#include "base/no_destructor.h"

namespace sigspam {
namespace {

// The locks exist for the life of the process; "creating" and "destroying"
// the locks switches whether the engine uses them. Keeping the objects
// alive means a host thread that still holds one at Terminate releases a
// valid lock. They are never destroyed (see NoDestructor): the library's
// teardown at process exit must not wait on them.
NoDestructor<std::array<EngineLock, 5>> g_engineLocks;

// Whether the locks are in use (the engine's locksReady flag).
std::atomic<bool> g_locksReady{false};

}  // namespace

void EngineLock::Lock() {
  std::lock_guard<std::mutex> turn(turnstile_);
  lock_.lock();
}

void EngineLock::Unlock() { lock_.unlock(); }

void EngineLock::LockShared() {
  // Waits here while a writer waits for the lock.
  { std::lock_guard<std::mutex> turn(turnstile_); }
  lock_.lock_shared();
}

void EngineLock::UnlockShared() { lock_.unlock_shared(); }

EngineLockGuard::EngineLockGuard(EngineLockId id, LockMode mode) : mode_(mode) {
  if (!g_locksReady.load(std::memory_order_acquire)) return;
  held_ = &(*g_engineLocks)[static_cast<int>(id)];
  if (mode_ == LockMode::kShared) {
    held_->LockShared();
  } else {
    held_->Lock();
  }
}

EngineLockGuard::~EngineLockGuard() { Release(); }

void EngineLockGuard::Release() {
  if (held_ == nullptr) return;
  if (mode_ == LockMode::kShared) {
    held_->UnlockShared();
  } else {
    held_->Unlock();
  }
  held_ = nullptr;
}

void CreateEngineLocks() { g_locksReady.store(true, std::memory_order_release); }

void DestroyEngineLocks() { g_locksReady.store(false, std::memory_order_release); }

bool LocksReady() { return g_locksReady.load(std::memory_order_acquire); }

}  // namespace sigspam
