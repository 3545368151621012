// Log lines of the running server, on standard error (the journal, under
// systemd): "YYYY-MM-DDTHH:MM:SS sigspam-server: message". Thread-safe.
// Service keys never appear in log lines.
#ifndef SIGSPAM_SERVER_BASE_SERVER_LOG_H_
#define SIGSPAM_SERVER_BASE_SERVER_LOG_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace sigspam::server {

void LogLine(const std::string& message);

// Lets through at most `burst` lines per `window`; at the first line of a
// new window it reports how many were held back. For lines that a client
// can cause at will, such as refused keys.
class LogLimiter {
 public:
  LogLimiter(int burst, std::chrono::seconds window) : burst_(burst), window_(window) {}
  void Log(const std::string& message);

 private:
  std::mutex mutex_;
  const int burst_;
  const std::chrono::seconds window_;
  std::chrono::steady_clock::time_point windowStart_{};
  int logged_ = 0;
  int64_t held_ = 0;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_BASE_SERVER_LOG_H_
