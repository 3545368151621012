/*
 * Draws a one-line progress display on standard error while messages are scanned. Advance always
 * updates the byte and message counters. It draws only when the bar is enabled, after the first
 * second, and at most every tenth of a second. Draw rebuilds the whole line and writes it over the
 * previous one with a carriage return and erase-to-end-of-line. Clear erases the line so that
 * other output starts on an empty line.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "console.h"
#include "engine_session.h"

namespace sigspam::cli {
namespace {

constexpr double kShowAfterSeconds = 1.0;
constexpr double kRedrawSeconds = 0.1;

// "812 KB", "1.2 GB".
std::string ByteText(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  // Example: 1234567 bytes becomes "1.2 MB", and 812000 becomes "812 KB", because values of 100 or
  // more drop the decimal.
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), unit == 0 || bytes >= 100 ? "%.0f %s" : "%.1f %s", bytes,
                kUnits[unit]);
  return text;
}

// "0:42", "1:05:09".
std::string DurationText(double seconds) {
  // Rounded to whole seconds; 3909 s prints as 1:05:09.
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof(text), "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

// Enabled only when it is asked for and standard error is a terminal, so redirected output gets no
// control sequences.
ProgressBar::ProgressBar(bool wanted, uint64_t totalBytes)
    : enabled_(wanted && StandardErrorIsTerminal()),
      totalBytes_(totalBytes),
      start_(MonotonicSeconds()) {}

void ProgressBar::Advance(uint64_t bytes, bool message) {
  doneBytes_ += bytes;
  if (message) ++messages_;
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
  const double byteRate = elapsed > 0 ? doneBytes_ / elapsed : 0.0;
  std::string line;
  if (totalBytes_ > 0) {
    const double share = std::min(1.0, static_cast<double>(doneBytes_) / totalBytes_);
    // The bar takes 10 to 40 columns and leaves about 70 for the text around it; for example, 100
    // columns give a 30-column bar.
    const int width = std::clamp(TerminalColumns() - 70, 10, 40);
    const int filled = static_cast<int>(share * width);
    char text[128];
    std::snprintf(text, sizeof(text), "] %3d%% %s of %s", static_cast<int>(share * 100),
                  ByteText(doneBytes_).c_str(), ByteText(totalBytes_).c_str());
    // Appended piece by piece: GCC 12 warns (wrongly) of an overlapping
    // copy in the 32-bit build of the one-expression form.
    line.assign(1, '[').append(filled, '#').append(width - filled, '.').append(text);
  } else {
    line = ByteText(doneBytes_);
  }
  line += ", " + ByteText(byteRate) + "/s";
  // The time left is shown only when the total is known and not yet reached, and some bytes have
  // been read.
  if (totalBytes_ > doneBytes_ && byteRate > 0) {
    line += ", " + DurationText((totalBytes_ - doneBytes_) / byteRate) + " left";
  }
  char counters[96];
  std::snprintf(counters, sizeof(counters), "; %llu messages, %.0f/s",
                static_cast<unsigned long long>(messages_),
                elapsed > 0 ? messages_ / elapsed : 0.0);
  line += counters;
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  visible_ = true;
}

}  // namespace sigspam::cli
