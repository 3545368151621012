// The bytes of one input of a scan, read once from front to back: a file,
// standard input, or gzip data inflated on the way (recognised by its
// magic bytes, whatever the file is called). Nothing is held beyond the
// caller's buffer and a fixed read buffer, so inputs of any size stream.
//
// One thread uses a stream at a time.
#ifndef SIGSPAM_TOOLS_INPUT_STREAM_H_
#define SIGSPAM_TOOLS_INPUT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sigspam::cli {

class InputStream {
 public:
  virtual ~InputStream() = default;

  // Reads up to `size` bytes into `buffer` and returns how many; 0 at the
  // end of the data or once reading failed (then error() says why).
  virtual size_t Read(char* buffer, size_t size) = 0;

  // Bytes of the underlying file consumed so far (for gzip data, the
  // compressed bytes), for showing progress against the file's size.
  virtual uint64_t consumed() const = 0;

  // Empty, or why the data ended early, naming the byte offset of the file
  // where it failed ("corrupt gzip data at byte 4096: invalid code").
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// Opens `path`, or standard input for kStandardInput ("-"). Gzip data is
// inflated; several gzip members one after the other read as one stream.
// Null with the system's reason in *error when the file cannot be opened.
std::unique_ptr<InputStream> OpenInputStream(const std::string& path, std::string* error);

// The same over bytes in memory, handing out at most `chunk` bytes per
// read; for tests of readers at every buffer boundary.
std::unique_ptr<InputStream> MemoryInputStream(std::string bytes, size_t chunk);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_INPUT_STREAM_H_
