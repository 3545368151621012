// The Windows form: CreateFileA/WriteFile on a new file, FlushFileBuffers,
// then MoveFileExA, which (unlike the C library's rename) may replace an
// existing file.
#if defined(_WIN32)

#include <windows.h>

#include <atomic>

#include "platform/file_replace.h"

namespace sigspam {
namespace {

// Writes in chunks of at most 0x10000000 bytes, since WriteFile takes a DWORD count; a call that
// writes nothing counts as a failure, which keeps the loop from spinning.
bool WriteAll(HANDLE file, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    length -= written;
  }
  return true;
}

}  // namespace

FileReplaceResult ReplaceFileContents(const std::string& path, const uint8_t* bytes,
                                      size_t length) {
  // The process ID and a process-wide counter make each temporary name distinct across concurrent
  // calls and processes sharing the directory.
  static std::atomic<unsigned> sequence{0};
  const std::string temporary = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "." +
                                std::to_string(sequence.fetch_add(1));
  // CREATE_NEW fails if the name already exists, and share mode 0 keeps others from opening the
  // file while it is written.
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileReplaceResult::kCannotCreate;
  bool written = WriteAll(file, bytes, length) && FlushFileBuffers(file);
  if (!CloseHandle(file)) written = false;
  if (!written) {
    DeleteFileA(temporary.c_str());
    return FileReplaceResult::kWriteFailed;
  }
  // MOVEFILE_WRITE_THROUGH returns only once the move has been flushed to the disk.
  if (!MoveFileExA(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temporary.c_str());
    return FileReplaceResult::kCannotReplace;
  }
  return FileReplaceResult::kReplaced;
}

}  // namespace sigspam

#endif  // _WIN32
