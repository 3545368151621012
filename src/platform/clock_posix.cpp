/*
 * Monotonic millisecond ticks and sleeps from the standard library's steady clock, outside
 * Windows.
 */
#if !defined(_WIN32)

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace sigspam {

uint32_t TickCountMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // Casting via uint64_t keeps the low 32 bits: the modulo-2^32 wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace sigspam

#endif  // !_WIN32
