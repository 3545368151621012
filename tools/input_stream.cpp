/*
 * Builds the input streams a scan reads: a file, standard input or bytes in memory, each passed
 * through Recognise. Recognise reads up to two bytes ahead to test for the gzip magic. It keeps
 * those bytes in a PrefixedStream that hands them out again before the rest, so no input loses its
 * start. That stream is wrapped in a GzipStream when the magic matched. MemoryStream caps each
 * read at a chunk size, so tests can make readers meet every buffer boundary.
 */
#include "input_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "file_stream.h"
#include "gzip_stream.h"
#include "message_input.h"

namespace sigspam::cli {
namespace {

class MemoryStream : public InputStream {
 public:
  MemoryStream(std::string bytes, size_t chunk)
      : bytes_(std::move(bytes)), chunk_(chunk > 0 ? chunk : 1) {}

  size_t Read(char* buffer, size_t size) override {
    // The count is the smallest of the request, the chunk and what is left; once position_ reaches
    // the size, every further read returns 0.
    const size_t count = std::min({size, chunk_, bytes_.size() - position_});
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return count;
  }

  uint64_t consumed() const override { return position_; }

 private:
  const std::string bytes_;
  const size_t chunk_;
  size_t position_ = 0;
};

// A stream whose first bytes were read ahead to recognise the format.
class PrefixedStream : public InputStream {
 public:
  PrefixedStream(std::unique_ptr<InputStream> rest, std::string prefix)
      : rest_(std::move(rest)), prefix_(std::move(prefix)) {}

  size_t Read(char* buffer, size_t size) override {
    if (served_ < prefix_.size()) {
      const size_t count = std::min(size, prefix_.size() - served_);
      std::memcpy(buffer, prefix_.data() + served_, count);
      served_ += count;
      return count;
    }
    const size_t got = rest_->Read(buffer, size);
    // An error only matters at the end of the data, so it is copied from the wrapped stream then,
    // where error() finds it.
    if (got == 0) error_ = rest_->error();
    return got;
  }

  // The wrapped stream has already consumed the read-ahead bytes, so those not yet handed out are
  // subtracted: with a 2-byte prefix, before any read this gives 2 - 2 = 0, after the prefix is
  // served 2 - 0 = 2.
  uint64_t consumed() const override { return rest_->consumed() - (prefix_.size() - served_); }

 private:
  std::unique_ptr<InputStream> rest_;
  const std::string prefix_;
  size_t served_ = 0;
};

// Looks at the first two bytes: gzip data is inflated, anything else is
// read as it is.
std::unique_ptr<InputStream> Recognise(std::unique_ptr<InputStream> raw) {
  std::string prefix;
  char bytes[2];
  // A read may return fewer bytes than asked (a MemoryStream with chunk 1 gives one at a time),
  // hence the loop; an input shorter than two bytes ends it early and IsGzipMagic gets fewer.
  while (prefix.size() < sizeof(bytes)) {
    const size_t got = raw->Read(bytes, sizeof(bytes) - prefix.size());
    if (got == 0) break;
    prefix.append(bytes, got);
  }
  const bool gzip = IsGzipMagic(prefix);
  auto stream = std::make_unique<PrefixedStream>(std::move(raw), std::move(prefix));
  if (!gzip) return stream;
  return std::make_unique<GzipStream>(std::move(stream));
}

}  // namespace

std::unique_ptr<InputStream> OpenInputStream(const std::string& path, std::string* error) {
  if (path == kStandardInput) return Recognise(StandardInputStream());
  std::unique_ptr<InputStream> file = OpenFileStream(path, error);
  if (file == nullptr) return nullptr;
  return Recognise(std::move(file));
}

std::unique_ptr<InputStream> MemoryInputStream(std::string bytes, size_t chunk) {
  return Recognise(std::make_unique<MemoryStream>(std::move(bytes), chunk));
}

}  // namespace sigspam::cli
