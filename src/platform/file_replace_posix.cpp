#if !defined(_WIN32)

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/file_replace.h"

namespace sigspam {
namespace {

// Writes every byte, resuming after interruptions and partial writes.
bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

FileReplaceResult ReplaceFileContents(const std::string& path, const uint8_t* bytes,
                                      size_t length) {
  // A fresh name beside the target: same directory, so the rename below
  // replaces the old file in one step.
  static std::atomic<unsigned> sequence{0};
  const std::string temporary =
      path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(sequence.fetch_add(1));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return FileReplaceResult::kCannotCreate;
  bool written = WriteAll(fd, bytes, length) && ::fsync(fd) == 0;
  if (::close(fd) != 0) written = false;
  if (!written) {
    ::unlink(temporary.c_str());
    return FileReplaceResult::kWriteFailed;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return FileReplaceResult::kCannotReplace;
  }
  return FileReplaceResult::kReplaced;
}

}  // namespace sigspam

#endif  // !_WIN32
