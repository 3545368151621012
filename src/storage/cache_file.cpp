/*
 * Moves cache text between memory and disk: composing in a CacheText whose logical capacity grows
 * in fixed steps under a hard limit, reading and replacing whole files, and both ends of the
 * container. WriteCacheText compresses, enciphers and writes; ReadCacheFile reads, deciphers,
 * inflates or keeps the bytes, then splits the "<number>;" header from the body. GrowTo is the one
 * limit check shared by composing and reading.
 */
#include "storage/cache_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/last_error.h"
#include "platform/file_replace.h"
#include "storage/buffer_cipher.h"
#include "storage/compression.h"
#include "storage/storage_error.h"

namespace sigspam {
namespace {

// Grows the logical capacity to `needed` in steps of `step`. The string's
// own storage grows geometrically, so composing a large file does not copy
// it once per step; the steps only decide where the limit is hit.
bool GrowTo(size_t* capacity, size_t needed, size_t step, size_t maximum) {
  // Example: capacity 100000, needed 250000 and step 100000 give 200000, then 300000; a next value
  // equal to the maximum is already refused.
  while (*capacity < needed) {
    const size_t next = *capacity + step;
    if (next >= maximum) {
      SetStorageError("ExpandBufferSize: Couldn't realloc for size %d", static_cast<int>(next));
      return false;
    }
    *capacity = next;
  }
  return true;
}

}  // namespace

bool ExpandBufferSize(CacheText* buffer, size_t step, size_t maximum) {
  size_t capacity = buffer->capacity;
  // Needs exactly one step more, so GrowTo takes one step or refuses; the capacity changes only
  // once the reservation has succeeded.
  if (!GrowTo(&capacity, buffer->capacity + step, step, maximum)) return false;
  try {
    buffer->text.reserve(capacity);
  } catch (const std::bad_alloc&) {
    SetStorageError("ExpandBufferSize: Couldn't realloc for size %d", static_cast<int>(capacity));
    return false;
  }
  buffer->capacity = capacity;
  return true;
}

bool AppendToBuffer(CacheText* buffer, std::string_view text) {
  size_t capacity = buffer->capacity;
  // Checks the length after appending, so a long text may take several steps at once.
  if (!GrowTo(&capacity, buffer->text.size() + text.size(), kCacheBufferStep,
              kMaxCacheBufferSize)) {
    return false;
  }
  try {
    buffer->text.append(text);
  } catch (const std::bad_alloc&) {
    SetStorageError("ExpandBufferSize: Couldn't realloc for size %d", static_cast<int>(capacity));
    return false;
  }
  buffer->capacity = capacity;
  return true;
}

bool WriteBinaryFile(const std::string& path, const uint8_t* bytes, size_t length) {
  switch (ReplaceFileContents(path, bytes, length)) {
    case FileReplaceResult::kReplaced:
      return true;
    case FileReplaceResult::kCannotCreate:
      SetStorageError("writeBinaryFile: Could create file: %s", path.c_str());
      return false;
    case FileReplaceResult::kWriteFailed:
      SetStorageError("writeBinaryFile: write error");
      return false;
    // Falls through to the shared message below.
    case FileReplaceResult::kCannotReplace:
      break;
  }
  SetStorageError("writeBinaryFile: Couldn't replace file: %s", path.c_str());
  return false;
}

bool ReadBinaryFile(const std::string& path, size_t maximumSize, std::vector<uint8_t>* out) {
  out->clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::printf("Can't open file %s\n", path.c_str());
    std::fflush(stdout);
    return false;
  }
  size_t capacity = kCacheBufferStep;
  bool ok = true;
  try {
    for (;;) {
      const size_t used = out->size();
      // Capacity starts at one step and grows by one per full chunk, so with maximumSize 500000000
      // a file of 499900000 bytes or more is refused.
      if (!GrowTo(&capacity, used + kCacheBufferStep, kCacheBufferStep, maximumSize)) {
        ok = false;
        break;
      }
      out->resize(used + kCacheBufferStep);
      const size_t got = std::fread(out->data() + used, 1, kCacheBufferStep, file);
      // Keeps only what fread delivered; a short read, at end of file or on error, ends the loop.
      out->resize(used + got);
      if (got < kCacheBufferStep) break;
    }
  } catch (const std::bad_alloc&) {
    SetStorageError("ExpandBufferSize: Couldn't realloc for size %d", static_cast<int>(capacity));
    ok = false;
  }
  std::fclose(file);
  if (!ok) out->clear();
  return ok;
}

bool WriteCacheText(const std::string& path, std::string_view plainText) {
  std::vector<uint8_t> stored;
  if (!CompressBuffer(plainText, &stored)) return false;
  // Enciphered after compressing, so the reader must decipher before it inflates.
  if (!EncryptBuffer(stored.data(), static_cast<int>(stored.size()))) return false;
  return WriteBinaryFile(path, stored.data(), stored.size());
}

int ReadCacheFile(std::string* body, const std::string& path, int32_t* header) {
  std::vector<uint8_t> stored;
  std::string text;
  bool ok = ReadBinaryFile(path, kMaxCacheBufferSize, &stored) &&
            DecryptBuffer(stored.data(), static_cast<int>(stored.size()));
  if (ok) {
    // The writer chose by plain length, so the stored length alone decides here: 100 bytes or more
    // must inflate, while a 150-byte text that compressed to 80 bytes is caught by the
    // complete-stream check.
    if (stored.size() >= kCompressionThreshold) {
      ok = DecompressBuffer(stored.data(), stored.size(), &text);
    } else if (!IsCompleteZlibStream(stored.data(), stored.size(), &text)) {
      text.assign(stored.begin(), stored.end());
    }
  }
  if (!ok) {
    SetLastError("ReadCacheFile: %s", StorageErrorText().c_str());
    return 0;
  }
  // The text is a C string: it ends at its first NUL byte.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  const size_t separator = text.find(';');
  // The ';' must come within the first 64 characters; one after the NUL cut above is not seen.
  if (separator == std::string::npos || separator > kMaxCacheHeaderLength) {
    SetLastError("ReadCacheFile: couldn't find ; in cache file");
    return 0;
  }
  // atoi's reading, with an out-of-range number clamped rather than
  // undefined.
  long long value = std::strtoll(text.substr(0, separator).c_str(), nullptr, 10);
  // For "99999999999;" the header becomes 2147483647; a header without digits reads as 0.
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  *header = static_cast<int32_t>(value);
  // The body is the text itself, moved down over the header: a cache of a
  // million definitions is a text of over a hundred megabytes.
  text.erase(0, separator + 1);
  body->swap(text);
  return 1;
}

}  // namespace sigspam
