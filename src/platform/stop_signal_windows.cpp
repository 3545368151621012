// The Windows wait object of StopSignal: a manual-reset event, set at
// Raise and never reset, which the socket waits pass to
// WaitForMultipleObjects beside the socket's own event.
#if defined(_WIN32)

#include <windows.h>

#include "platform/stop_signal.h"

namespace sigspam {

void StopSignal::OpenWaitHandle() {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return;  // waits then see only IsRaised
  waitHandle_ = reinterpret_cast<intptr_t>(event);
  signalHandle_ = waitHandle_;
}

void StopSignal::SignalWaitHandle() {
  if (signalHandle_ != -1) SetEvent(reinterpret_cast<HANDLE>(signalHandle_));
}

void StopSignal::CloseWaitHandle() {
  if (waitHandle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(waitHandle_));
  waitHandle_ = signalHandle_ = -1;
}

}  // namespace sigspam

#endif  // _WIN32
