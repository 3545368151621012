// StopSignal: a one-way "stop now" that blocking waits observe.
//
// Raised once, it stays raised. The socket waits of socket_io.h, the name
// lookup of name_lookup.h and SleepFor return as soon as it is raised, so a
// thread stuck on a silent peer or a dead name server can be told to give
// up from another thread without shortening any time-out.
//
// Threading: Raise, IsRaised and SleepFor may be called from any thread at
// any time while the object lives. The object must outlive every wait that
// uses it.
#ifndef SIGSPAM_PLATFORM_STOP_SIGNAL_H_
#define SIGSPAM_PLATFORM_STOP_SIGNAL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sigspam {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Raises the signal and wakes every wait on it. Idempotent.
  void Raise();

  bool IsRaised() const { return raised_.load(std::memory_order_acquire); }

  // Sleeps `milliseconds`, or less if the signal is raised. True when the
  // whole time passed, false when the signal cut it short (or was raised
  // already).
  bool SleepFor(int milliseconds) const;

  // The OS object a socket wait watches alongside its socket: the read end
  // of a pipe that becomes readable when the signal is raised (POSIX), or a
  // manual-reset event that becomes set (Windows); -1 if the platform could
  // not make one (waits then only look at IsRaised between their own
  // time-outs). Made at first use, so that constructing the signal opens
  // nothing. For socket_io only.
  intptr_t waitHandle() const;

 private:
  // Per OS: create the wait object, make it signalled, free it.
  void OpenWaitHandle();
  void SignalWaitHandle();
  void CloseWaitHandle();

  std::atomic<bool> raised_{false};
  mutable std::once_flag opened_;
  mutable std::mutex mutex_;
  mutable std::condition_variable raisedChanged_;
  intptr_t waitHandle_ = -1;
  intptr_t signalHandle_ = -1;
};

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_STOP_SIGNAL_H_
