// Time services the engine needs beyond the C library's calendar time.
#ifndef SIGSPAM_PLATFORM_CLOCK_H_
#define SIGSPAM_PLATFORM_CLOCK_H_

#include <cstdint>

namespace sigspam {

// Milliseconds on a monotonic clock, truncated to 32 bits: it wraps about
// every 49.7 days, so durations are always taken as the difference of two
// readings modulo 2^32. Thread-safe.
uint32_t TickCountMs();

// Blocks the calling thread for at least `milliseconds`.
void SleepMs(uint32_t milliseconds);

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_CLOCK_H_
