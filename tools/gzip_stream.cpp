/*
 * Inflates gzip data pulled from another InputStream through one fixed input buffer, and treats
 * concatenated members as one stream. inMember_ records whether a member is open, which decides
 * whether running out of input is a clean end or truncation. Fail records the text and sets
 * finished_, after which Read returns 0.
 */
#include "gzip_stream.h"

#include <algorithm>
#include <string>

namespace sigspam::cli {
namespace {

// inflateInit2's window bits for gzip framing, with the largest window.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

bool IsGzipMagic(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

GzipStream::GzipStream(std::unique_ptr<InputStream> compressed)
    : compressed_(std::move(compressed)) {
  ready_ = inflateInit2(&zlib_, kGzipWindowBits) == Z_OK;
  if (!ready_) {
    error_ = "cannot start inflating gzip data (out of memory)";
    finished_ = true;
  }
}

GzipStream::~GzipStream() {
  if (ready_) inflateEnd(&zlib_);
}

// Compressed bytes zlib has actually taken, that is, bytes read minus those still waiting in
// input_, so error offsets point into the compressed data.
uint64_t GzipStream::consumed() const { return compressed_->consumed() - zlib_.avail_in; }

void GzipStream::Fail(const std::string& what) {
  error_ = what;
  finished_ = true;
}

size_t GzipStream::Read(char* buffer, size_t size) {
  zlib_.next_out = reinterpret_cast<Bytef*>(buffer);
  zlib_.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
  const uInt wanted = zlib_.avail_out;
  // The loop ends as soon as inflate yields any output, so a Read may return fewer bytes than
  // asked for without the data having ended.
  while (!finished_ && zlib_.avail_out == wanted) {
    if (zlib_.avail_in == 0) {
      const size_t got = compressed_->Read(reinterpret_cast<char*>(input_), sizeof(input_));
      if (got == 0) {
        if (!compressed_->error().empty()) {
          Fail(compressed_->error());
        } else if (inMember_) {
          Fail("the gzip data ends early at byte " + std::to_string(consumed()) +
               " (the file is truncated)");
        } else {
          finished_ = true;
        }
        break;
      }
      zlib_.next_in = input_;
      zlib_.avail_in = static_cast<uInt>(got);
    }
    if (!inMember_) {
      // Another member may follow; anything else is not gzip data.
      if (zlib_.next_in[0] != 0x1f) {
        Fail("data that is not gzip follows the compressed data at byte " +
             std::to_string(consumed()));
        break;
      }
      inMember_ = true;
    }
    const int result = inflate(&zlib_, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      inMember_ = false;
      // inflateReset keeps the gzip window bits, so the next member is parsed with the same
      // framing. Z_BUF_ERROR only means no progress with the current input, so the loop reads
      // more.
      inflateReset(&zlib_);
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      const uint64_t at = consumed();
      Fail("corrupt gzip data at byte " + std::to_string(at) + ": " +
           (zlib_.msg != nullptr ? zlib_.msg : "cannot inflate"));
    }
  }
  return wanted - zlib_.avail_out;
}

}  // namespace sigspam::cli
