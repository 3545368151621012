// ErrorText: one failure text that any thread may set and read. The engine
// keeps one for the host (the last-error text, last_error.h) and one for
// the storage layer; the web client keeps its own. Every text starts with
// the name of the failing operation and a colon, and is cut to fit its
// 1,024-byte buffer (terminator included).
//
// Threading: Set, CopyTo, Text, IsEmpty and Clear hold an internal mutex,
// so a reader never sees half a text. data() does not: it is for an owner
// that serialises its writers and readers itself.
#ifndef SIGSPAM_BASE_ERROR_TEXT_H_
#define SIGSPAM_BASE_ERROR_TEXT_H_

#include <cstdarg>
#include <mutex>
#include <string>

#include "sigspam.h"

namespace sigspam {

inline constexpr int kErrorTextSize = SIGSPAM_ERROR_TEXT_SIZE;

class ErrorText {
 public:
  ErrorText() = default;
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;

  // Replaces the text, formatted printf-style.
  void Set(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetV(const char* format, va_list args);

  // Copies the text with its terminator into `buffer` (kErrorTextSize bytes).
  void CopyTo(char* buffer) const;

  std::string Text() const;
  bool IsEmpty() const;
  void Clear();

  // The text without the mutex; see the threading note above.
  const char* data() const { return text_; }

 private:
  mutable std::mutex mutex_;
  char text_[kErrorTextSize] = {};
};

}  // namespace sigspam

#endif  // SIGSPAM_BASE_ERROR_TEXT_H_
