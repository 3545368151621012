/*
 * Implements the POSIX InputStream over a file descriptor. OpenFileStream opens a path read-only
 * with close-on-exec and owns the descriptor. StandardInputStream wraps descriptor 0 without
 * owning it, so it is never closed. Read retries interrupted calls and counts the bytes returned
 * for consumed().
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_stream.h"

namespace sigspam::cli {
namespace {

class DescriptorStream : public InputStream {
 public:
  DescriptorStream(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~DescriptorStream() override {
    if (owned_) close(fd_);
  }
  DescriptorStream(const DescriptorStream&) = delete;
  DescriptorStream& operator=(const DescriptorStream&) = delete;

  size_t Read(char* buffer, size_t size) override {
    if (!error_.empty()) return 0;
    for (;;) {
      const ssize_t got = read(fd_, buffer, size);
      if (got >= 0) {
        consumed_ += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
      }
      // Once error_ is set, every later Read returns 0 at once, so a caller must check error() to
      // tell failure from end of data. The text names an offset only after some data was read, as
      // in "read error at byte 4096: …".
      if (errno == EINTR) continue;
      // A directory opens but does not read (EISDIR).
      error_ = consumed_ == 0 ? std::string(std::strerror(errno))
                              : "read error at byte " + std::to_string(consumed_) + ": " +
                                    std::strerror(errno);
      return 0;
    }
  }

  uint64_t consumed() const override { return consumed_; }

 private:
  const int fd_;
  const bool owned_;
  uint64_t consumed_ = 0;
};

}  // namespace

std::unique_ptr<InputStream> OpenFileStream(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<DescriptorStream>(fd, true);
}

std::unique_ptr<InputStream> StandardInputStream() {
  return std::make_unique<DescriptorStream>(STDIN_FILENO, false);
}

}  // namespace sigspam::cli
