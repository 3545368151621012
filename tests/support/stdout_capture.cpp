/*
 * Points file descriptor 1 at a fresh temporary file on construction, and in Finish points it back
 * at the saved original and returns the file's bytes before deleting it. Finish acts once; the
 * destructor calls it, so output is restored even when a test never does.
 */
#include "support/stdout_capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "support/corpus.h"

namespace sigspam::testing {

StdoutCapture::StdoutCapture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sigspam-stdout-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = pattern;
  // Flushing first keeps bytes already buffered in stdout from landing in the capture file.
  std::fflush(stdout);
  savedFd_ = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

StdoutCapture::~StdoutCapture() { Finish(); }

std::string StdoutCapture::Finish() {
  // A second call, such as the destructor's after an explicit Finish, returns an empty string.
  if (finished_) return std::string();
  finished_ = true;
  std::fflush(stdout);
  dup2(savedFd_, STDOUT_FILENO);
  close(savedFd_);
  std::string text = ReadFileBytes(path_);
  std::remove(path_.c_str());
  return text;
}

}  // namespace sigspam::testing
