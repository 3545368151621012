#include "api/engine_locks.h"

#include "api/engine_state.h"

namespace sigspam {
namespace {

// The mutexes exist for the life of the process; "creating" and
// "destroying" the locks switches whether the engine uses them. Keeping the
// objects alive means a host thread that still holds one at Terminate
// releases a valid mutex.
std::mutex g_engineLocks[5];

}  // namespace

EngineLockGuard::EngineLockGuard(EngineLockId id) {
  if (!Engine().locksReady.load(std::memory_order_acquire)) return;
  held_ = &g_engineLocks[static_cast<int>(id)];
  held_->lock();
}

EngineLockGuard::~EngineLockGuard() { Release(); }

void EngineLockGuard::Release() {
  if (held_ == nullptr) return;
  held_->unlock();
  held_ = nullptr;
}

void CreateEngineLocks() { Engine().locksReady.store(true, std::memory_order_release); }

void DestroyEngineLocks() { Engine().locksReady.store(false, std::memory_order_release); }

bool LocksReady() { return Engine().locksReady.load(std::memory_order_acquire); }

}  // namespace sigspam
