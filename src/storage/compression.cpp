#include "storage/compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "storage/storage_error.h"

namespace sigspam {
namespace {

// Output handed to zlib at a time. Growing a buffer by resize writes
// zeros into all of it, so the buffers are reserved whole and grown by
// this much, keeping untouched room out of the resident set.
constexpr size_t kZlibStep = size_t{4} << 20;

// Inflates one zlib stream. Returns Z_OK with the text in *out, or the zlib
// code of the failure: an incomplete stream is Z_DATA_ERROR (as zlib's
// uncompress reports it), an output beyond the limit Z_BUF_ERROR.
// *consumed receives the number of input bytes the stream used.
int InflateStream(const uint8_t* data, size_t length, std::string* out, size_t* consumed) {
  *consumed = 0;
  z_stream stream{};
  int code = inflateInit(&stream);
  if (code != Z_OK) return code;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(length);

  // Five times the input is enough for ordinary record text; text that
  // compressed better (long runs of similar records) grows the output.
  // The room is reserved but handed to zlib a step at a time, so that only
  // what is inflated becomes resident: a cache of a million definitions
  // reserves a quarter of a gigabyte and fills about half of it.
  out->clear();
  out->reserve(std::min(std::max<size_t>(length * 5, 1024), kMaxDecompressedSize));
  out->resize(std::min(kZlibStep, kMaxDecompressedSize));
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(out->data()) + stream.total_out;
    stream.avail_out = static_cast<uInt>(out->size() - stream.total_out);
    code = inflate(&stream, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      code = Z_OK;
      break;
    }
    if (code == Z_NEED_DICT) {
      code = Z_DATA_ERROR;
      break;
    }
    if (code != Z_OK && code != Z_BUF_ERROR) break;
    if (stream.avail_out == 0) {
      if (out->size() >= kMaxDecompressedSize) {
        code = Z_BUF_ERROR;
        break;
      }
      out->resize(std::min(out->size() + kZlibStep, kMaxDecompressedSize));
      continue;
    }
    if (stream.avail_in == 0) {
      // Input used up before the stream's end.
      code = Z_DATA_ERROR;
      break;
    }
  }
  out->resize(code == Z_OK ? stream.total_out : 0);
  *consumed = length - stream.avail_in;
  inflateEnd(&stream);
  return code;
}

}  // namespace

bool CompressBuffer(std::string_view text, std::vector<uint8_t>* out) {
  try {
    if (text.size() < kCompressionThreshold) {
      out->assign(text.begin(), text.end());
      return true;
    }
    // The stored form must not be larger than the text: zlib reports
    // Z_BUF_ERROR for text that does not compress.
    out->clear();
    out->reserve(text.size());
  } catch (const std::bad_alloc&) {
    SetStorageError("CompressBuffer: couldn't create buffer for compression");
    return false;
  }
  // What zlib's compress() does, with the output handed over a step at a
  // time (the bytes are the same however the output is split).
  z_stream stream{};
  int code = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
  if (code == Z_OK && text.size() > UINT32_MAX) code = Z_BUF_ERROR;
  if (code == Z_OK) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    do {
      const size_t used = out->size();
      const size_t step = std::min(kZlibStep, text.size() - used);
      if (step == 0) {
        code = Z_BUF_ERROR;  // as compress() reports output that does not fit
        break;
      }
      out->resize(used + step);
      stream.next_out = out->data() + used;
      stream.avail_out = static_cast<uInt>(step);
      code = deflate(&stream, Z_FINISH);
      out->resize(used + step - stream.avail_out);
    } while (code == Z_OK);
    deflateEnd(&stream);
    if (code == Z_STREAM_END) code = Z_OK;
  }
  if (code != Z_OK) {
    SetStorageError("CompressBuffer: compression error %d", code);
    out->clear();
    return false;
  }
  return true;
}

bool DecompressBuffer(const uint8_t* data, size_t length, std::string* out) {
  int code;
  size_t consumed = 0;
  try {
    code = InflateStream(data, length, out, &consumed);
  } catch (const std::bad_alloc&) {
    out->clear();
    SetStorageError("DecompressBuffer: couldn't create buffer for uncompression");
    return false;
  }
  if (code != Z_OK) {
    SetStorageError("DecompressBuffer: compression error %d", code);
    return false;
  }
  return true;
}

bool IsCompleteZlibStream(const uint8_t* data, size_t length, std::string* inflated) {
  // Header: deflate method, a window of at most 32 KiB, no preset
  // dictionary, and a check value that makes the first two bytes a
  // multiple of 31.
  if (length < 2) return false;
  const unsigned cmf = data[0];
  const unsigned flg = data[1];
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0) {
    return false;
  }
  size_t consumed = 0;
  try {
    if (InflateStream(data, length, inflated, &consumed) != Z_OK) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return consumed == length;
}

}  // namespace sigspam
