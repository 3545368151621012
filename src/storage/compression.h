// zlib compression of the cache files' text.
//
// The writer stores a text of 100 bytes or more as a zlib stream (zlib's
// compress at the default level) and a shorter text as it is. Failures are
// reported through the storage error text. Thread-safe.
#ifndef SIGSPAM_STORAGE_COMPRESSION_H_
#define SIGSPAM_STORAGE_COMPRESSION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sigspam {

// Texts shorter than this are stored uncompressed.
inline constexpr size_t kCompressionThreshold = 100;

// Largest text the decompression produces.
inline constexpr size_t kMaxDecompressedSize = 500000000;

// Puts the stored form of `text` into *out: a copy for a text under 100
// bytes, else its zlib stream, which must fit in as many bytes as the text
// itself. On failure returns false with "CompressBuffer: compression error
// <zlib code>" or "CompressBuffer: couldn't create buffer for compression"
// in the storage error text.
bool CompressBuffer(std::string_view text, std::vector<uint8_t>* out);

// Inflates the zlib stream in `data` into *out, growing the output as
// needed up to kMaxDecompressedSize. On failure returns false with
// "DecompressBuffer: compression error <zlib code>" (a negative code; -5
// when the text would exceed the limit) or "DecompressBuffer: couldn't
// create buffer for uncompression" in the storage error text.
bool DecompressBuffer(const uint8_t* data, size_t length, std::string* out);

// Whether `data` is one complete zlib stream: a valid two-byte header, and
// an inflate that reaches the stream's end with a matching checksum and
// consumes every byte. Sets no error text.
bool IsCompleteZlibStream(const uint8_t* data, size_t length, std::string* inflated);

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_COMPRESSION_H_
