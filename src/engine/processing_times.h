// The durations of the last classification, in milliseconds, that the host
// reads with GetProcessingTime: the normalisation and matching under the
// definitions lock, and the whole call including the wait for that lock.
// Each classification overwrites both; any thread may read them.
#ifndef SIGSPAM_ENGINE_PROCESSING_TIMES_H_
#define SIGSPAM_ENGINE_PROCESSING_TIMES_H_

#include <atomic>
#include <cstdint>

namespace sigspam {

struct ProcessingTimes {
  std::atomic<uint32_t> matchTimeMs{0};
  std::atomic<uint32_t> totalTimeMs{0};
};

// The process-wide times.
ProcessingTimes& LastProcessingTimes();

}  // namespace sigspam

#endif  // SIGSPAM_ENGINE_PROCESSING_TIMES_H_
