// Replacing a file's contents in one step: a reader (or a crash) sees the
// old file or the new one whole, never a part of the new one.
#ifndef SIGSPAM_PLATFORM_FILE_REPLACE_H_
#define SIGSPAM_PLATFORM_FILE_REPLACE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace sigspam {

enum class FileReplaceResult {
  kReplaced,
  kCannotCreate,   // the temporary file beside `path` could not be made
  kWriteFailed,    // writing or flushing it failed
  kCannotReplace,  // it could not take the place of `path`
};

// Writes `length` bytes to a fresh temporary file in the directory of
// `path`, flushes it to the disk and moves it over `path` (replacing an
// existing file). On failure the temporary file is removed and `path` is
// untouched. Any thread may call; concurrent calls use distinct temporary
// names.
FileReplaceResult ReplaceFileContents(const std::string& path, const uint8_t* bytes, size_t length);

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_FILE_REPLACE_H_
