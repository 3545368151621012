// A progress line on standard error for long scans: a bar over the bytes
// read so far, the share done, the byte rate and the time left, the
// messages scanned and their rate. One large mailbox thus shows its
// progress as a directory of many files does.
//
// It appears only when standard error is a terminal, and only once the
// scan has run for a second, so short runs and pipes see nothing of it.
// Not thread-safe: one thread (the one that prints results) calls it.
#ifndef SIGSPAM_TOOLS_PROGRESS_BAR_H_
#define SIGSPAM_TOOLS_PROGRESS_BAR_H_

#include <cstdint>

namespace sigspam::cli {

class ProgressBar {
 public:
  // `totalBytes` 0: unknown (no bar, counters only).
  ProgressBar(bool wanted, uint64_t totalBytes);
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `bytes` more of the input are done, with one more message when
  // `message` (a file that held none still moves the bar).
  void Advance(uint64_t bytes, bool message);
  // Erases the line, so a result line can take its place.
  void Clear();

 private:
  void Draw(double now);

  bool enabled_;
  uint64_t totalBytes_;
  uint64_t doneBytes_ = 0;
  uint64_t messages_ = 0;
  double start_;
  double lastDraw_ = 0;
  bool visible_ = false;
};

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_PROGRESS_BAR_H_
