#include <windows.h>

#include "file_stream.h"
#include "windows_error.h"

namespace sigspam::cli {
namespace {

class HandleStream : public InputStream {
 public:
  // An invalid handle (a process without standard input) reads as empty.
  HandleStream(HANDLE handle, bool owned)
      : handle_(handle), owned_(owned), ended_(handle == INVALID_HANDLE_VALUE) {}
  ~HandleStream() override {
    if (owned_) CloseHandle(handle_);
  }
  HandleStream(const HandleStream&) = delete;
  HandleStream& operator=(const HandleStream&) = delete;

  size_t Read(char* buffer, size_t size) override {
    if (!error_.empty() || ended_) return 0;
    // ReadFile counts in DWORDs; a caller's buffer is far smaller anyway.
    const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (ReadFile(handle_, buffer, wanted, &got, nullptr) != 0) {
      consumed_ += got;
      return got;
    }
    const DWORD code = GetLastError();
    // A pipe whose writer has gone, or a console's end of input, is the
    // end of the data.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
      ended_ = true;
      return 0;
    }
    error_ = consumed_ == 0 ? WindowsErrorText(code)
                            : "read error at byte " + std::to_string(consumed_) + ": " +
                                  WindowsErrorText(code);
    return 0;
  }

  uint64_t consumed() const override { return consumed_; }

 private:
  const HANDLE handle_;
  const bool owned_;
  bool ended_;
  uint64_t consumed_ = 0;
};

}  // namespace

std::unique_ptr<InputStream> OpenFileStream(const std::string& path, std::string* error) {
  // Others may go on reading, writing (a mailbox being delivered to) or
  // renaming the file meanwhile, as on POSIX systems.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = WindowsErrorText(GetLastError());
    return nullptr;
  }
  return std::make_unique<HandleStream>(handle, true);
}

std::unique_ptr<InputStream> StandardInputStream() {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr) handle = INVALID_HANDLE_VALUE;
  return std::make_unique<HandleStream>(handle, false);
}

}  // namespace sigspam::cli
