// Captures what the process writes to standard output (file descriptor 1)
// between construction and Finish(): the engine prints hints and log copies
// there.
#ifndef SIGSPAM_TESTS_SUPPORT_STDOUT_CAPTURE_H_
#define SIGSPAM_TESTS_SUPPORT_STDOUT_CAPTURE_H_

#include <string>

namespace sigspam::testing {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and returns everything written meanwhile.
  std::string Finish();

 private:
  int savedFd_ = -1;
  std::string path_;
  bool finished_ = false;
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SUPPORT_STDOUT_CAPTURE_H_
