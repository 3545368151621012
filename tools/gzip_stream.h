// Gzip data inflated as it is read (zlib), for compressed mailboxes and
// messages. Members written one after the other (as `cat a.gz b.gz`
// makes them) read as one stream.
//
// Damage ends the stream with an error that names the byte of the file
// where inflating failed; the bytes inflated before it are still handed
// out, so a reader reports every message before the damage.
#ifndef SIGSPAM_TOOLS_GZIP_STREAM_H_
#define SIGSPAM_TOOLS_GZIP_STREAM_H_

#include <zlib.h>

#include <memory>
#include <string_view>

#include "input_stream.h"

namespace sigspam::cli {

// Whether `bytes` start as gzip data does (0x1f 0x8b).
bool IsGzipMagic(std::string_view bytes);

class GzipStream : public InputStream {
 public:
  explicit GzipStream(std::unique_ptr<InputStream> compressed);
  ~GzipStream() override;
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  size_t Read(char* buffer, size_t size) override;
  uint64_t consumed() const override;

 private:
  void Fail(const std::string& what);

  std::unique_ptr<InputStream> compressed_;
  z_stream zlib_{};
  bool ready_ = false;
  bool inMember_ = true;  // inside a member (the file starts with one)
  bool finished_ = false;
  unsigned char input_[65536];
};

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_GZIP_STREAM_H_
