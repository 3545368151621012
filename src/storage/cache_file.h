// The cache files' container: a plain text (header "<removal position>;"
// then records, exactly the grammar of a service reply body), compressed
// with zlib from 100 bytes on, then put through the fixed-key buffer
// transform. The file is those bytes and nothing else.
//
// This file owns the byte layout, the composing buffer with its limits,
// file reading and writing, and the reader. The writers that walk the two
// databases live with the update service.
//
// Failures are reported through the storage error text and, for the
// reader, the last-error text. Each function may run on any thread; two
// writers must not write the same path at once.
#ifndef SIGSPAM_STORAGE_CACHE_FILE_H_
#define SIGSPAM_STORAGE_CACHE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sigspam {

// The composing and reading buffers start at, and grow by, this many bytes.
inline constexpr size_t kCacheBufferStep = 100000;
// A buffer of this size or more is refused.
inline constexpr size_t kMaxCacheBufferSize = 500000000;
// At most this many characters precede the header's ";".
inline constexpr size_t kMaxCacheHeaderLength = 63;

// A growable text with the cache files' limits: `capacity` is the room
// reserved for it.
struct CacheText {
  std::string text;
  size_t capacity = 0;
};

// Grows `buffer` by `step` bytes. Refuses a new size of `maximum` or more,
// and a failed allocation, with "ExpandBufferSize: Couldn't realloc for
// size <size>" in the storage error text.
bool ExpandBufferSize(CacheText* buffer, size_t step, size_t maximum);

// Appends `text`, growing the buffer in steps of kCacheBufferStep up to
// kMaxCacheBufferSize. False (buffer unchanged) when it cannot grow.
bool AppendToBuffer(CacheText* buffer, std::string_view text);

// Writes `length` bytes to `path`. The bytes go to a new file beside it,
// which is flushed to disk and then renamed over `path`, so a failed write
// never damages an existing file. Failures: "writeBinaryFile: Could create
// file: <path>", "writeBinaryFile: write error", "writeBinaryFile: Couldn't
// replace file: <path>" in the storage error text.
bool WriteBinaryFile(const std::string& path, const uint8_t* bytes, size_t length);

// Reads the whole file at `path` into *out, in chunks of kCacheBufferStep
// bytes. A file that cannot be opened prints "Can't open file <path>" to
// standard output (whatever the debug level) and leaves the storage error
// text as it is; a file that would need a buffer of `maximumSize` bytes or
// more fails with the ExpandBufferSize message.
bool ReadBinaryFile(const std::string& path, size_t maximumSize, std::vector<uint8_t>* out);

// Compresses (from 100 bytes), enciphers and writes `plainText`.
bool WriteCacheText(const std::string& path, std::string_view plainText);

// Reads a cache file: on success returns 1 with the header value in
// *header and the text after the header's ";" in *body. On failure returns
// 0 with "ReadCacheFile: <storage error text>" or "ReadCacheFile: couldn't
// find ; in cache file" as the last-error text.
//
// A stored form of 100 bytes or more is a zlib stream. A shorter one is the
// plain text, unless it is a complete zlib stream: the writer decides by
// the length of the plain text, so a text of 100 bytes or more may compress
// to fewer.
int ReadCacheFile(std::string* body, const std::string& path, int32_t* header);

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_CACHE_FILE_H_
