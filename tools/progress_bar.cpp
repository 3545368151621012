#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine_session.h"

namespace sigspam::cli {
namespace {

constexpr double kShowAfterSeconds = 1.0;
constexpr double kRedrawSeconds = 0.1;

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

ProgressBar::ProgressBar(bool wanted, uint64_t totalBytes)
    : enabled_(wanted && isatty(STDERR_FILENO) == 1),
      totalBytes_(totalBytes),
      start_(MonotonicSeconds()) {}

void ProgressBar::Advance(uint64_t bytes) {
  doneBytes_ += bytes;
  ++messages_;
  if (!enabled_) return;
  const double now = MonotonicSeconds();
  if (now - start_ < kShowAfterSeconds || now - lastDraw_ < kRedrawSeconds) return;
  Draw(now);
}

void ProgressBar::Clear() {
  if (!visible_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  visible_ = false;
}

void ProgressBar::Draw(double now) {
  lastDraw_ = now;
  const double elapsed = now - start_;
  char counters[96];
  std::snprintf(counters, sizeof(counters), " %llu messages, %.0f/s",
                static_cast<unsigned long long>(messages_),
                elapsed > 0 ? messages_ / elapsed : 0.0);
  std::string line;
  if (totalBytes_ > 0) {
    const double share = std::min(1.0, static_cast<double>(doneBytes_) / totalBytes_);
    const int width = std::clamp(TerminalColumns() - 40, 10, 50);
    const int filled = static_cast<int>(share * width);
    char percent[16];
    std::snprintf(percent, sizeof(percent), "] %3d%%", static_cast<int>(share * 100));
    line = "[" + std::string(filled, '#') + std::string(width - filled, '.') + percent;
  }
  line += counters;
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  visible_ = true;
}

}  // namespace sigspam::cli
