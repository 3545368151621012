/*
 * Raising the stop, waiting on it and opening its OS wait object. The mutex orders Raise against
 * SleepFor's condition wait, so a Raise between SleepFor's check and its sleep is not lost.
 * call_once makes the OS object at most once.
 */
#include "platform/stop_signal.h"

#include <chrono>

namespace sigspam {

StopSignal::StopSignal() = default;

StopSignal::~StopSignal() { CloseWaitHandle(); }

void StopSignal::Raise() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated Raise returns here, so the wait object is signalled only once.
    if (raised_.load(std::memory_order_relaxed)) return;
    raised_.store(true, std::memory_order_release);
  }
  // A wait that opens the handle from now on finds it signalled.
  waitHandle();
  SignalWaitHandle();
  raisedChanged_.notify_all();
}

intptr_t StopSignal::waitHandle() const {
  std::call_once(opened_, [this] { const_cast<StopSignal*>(this)->OpenWaitHandle(); });
  return waitHandle_;
}

bool StopSignal::SleepFor(int milliseconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return !raisedChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [this] { return raised_.load(std::memory_order_relaxed); });
}

}  // namespace sigspam
