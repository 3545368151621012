#include "base/engine_locks.h"

#include <atomic>

namespace sigspam {
namespace {

// The mutexes exist for the life of the process; "creating" and
// "destroying" the locks switches whether the engine uses them. Keeping the
// objects alive means a host thread that still holds one at Terminate
// releases a valid mutex.
std::mutex g_engineLocks[5];

// Whether the locks are in use (the engine's locksReady flag).
std::atomic<bool> g_locksReady{false};

}  // namespace

EngineLockGuard::EngineLockGuard(EngineLockId id) {
  if (!g_locksReady.load(std::memory_order_acquire)) return;
  held_ = &g_engineLocks[static_cast<int>(id)];
  held_->lock();
}

EngineLockGuard::~EngineLockGuard() { Release(); }

void EngineLockGuard::Release() {
  if (held_ == nullptr) return;
  held_->unlock();
  held_ = nullptr;
}

void CreateEngineLocks() { g_locksReady.store(true, std::memory_order_release); }

void DestroyEngineLocks() { g_locksReady.store(false, std::memory_order_release); }

bool LocksReady() { return g_locksReady.load(std::memory_order_acquire); }

}  // namespace sigspam
