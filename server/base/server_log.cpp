/*
 * Writes timestamped lines to standard error under one lock, so lines from different threads never
 * interleave. LogLimiter counts lines per time window, drops those beyond the burst, and reports
 * how many it dropped once a later window opens.
 */
#include "server/base/server_log.h"

#include <cstdio>
#include <ctime>

namespace sigspam::server {

void LogLine(const std::string& message) {
  static std::mutex mutex;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::lock_guard<std::mutex> lock(mutex);
  std::fprintf(stderr, "%s sigspam-server: %s\n", stamp, message.c_str());
  std::fflush(stderr);
}

void LogLimiter::Log(const std::string& message) {
  int64_t held = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - windowStart_ >= window_) {
      windowStart_ = now;
      logged_ = 0;
      held = held_;
      held_ = 0;
    }
    if (logged_ >= burst_) {
      ++held_;
      return;
    }
    ++logged_;
  }
  // Writing happens outside mutex_. The count of dropped lines appears only when a line of a new
  // window gets through.
  if (held > 0) LogLine("(" + std::to_string(held) + " similar lines held back)");
  LogLine(message);
}

}  // namespace sigspam::server
