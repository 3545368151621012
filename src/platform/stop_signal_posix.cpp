// The POSIX wait object of StopSignal: a pipe whose read end becomes
// readable, for good, when one byte is written at Raise. Nothing ever
// reads it, so every later poll sees it ready too.
#if !defined(_WIN32)

#include <fcntl.h>
#include <unistd.h>

#include "platform/stop_signal.h"

namespace sigspam {

void StopSignal::OpenWaitHandle() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // waits then see only IsRaised
  waitHandle_ = ends[0];
  signalHandle_ = ends[1];
}

void StopSignal::SignalWaitHandle() {
  if (signalHandle_ < 0) return;
  const char byte = 1;
  // The pipe is empty until now, so the one byte always fits.
  [[maybe_unused]] const ssize_t written = write(static_cast<int>(signalHandle_), &byte, 1);
}

void StopSignal::CloseWaitHandle() {
  if (waitHandle_ >= 0) close(static_cast<int>(waitHandle_));
  if (signalHandle_ >= 0) close(static_cast<int>(signalHandle_));
  waitHandle_ = signalHandle_ = -1;
}

}  // namespace sigspam

#endif  // !_WIN32
