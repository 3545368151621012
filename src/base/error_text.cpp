/*
 * Keeps one fixed-size failure text behind a mutex. Set and SetV format into a stack buffer and
 * copy the whole buffer in under the lock, while CopyTo, Text, IsEmpty and Clear read or reset it
 * under that same lock.
 */
#include "base/error_text.h"

#include <cstdio>
#include <cstring>

namespace sigspam {

void ErrorText::Set(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetV(format, args);
  va_end(args);
}

void ErrorText::SetV(const char* format, va_list args) {
  // Formatted outside the lock: an argument may be this very text.
  char text[kErrorTextSize];
  std::vsnprintf(text, sizeof(text), format, args);
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(text_, text, sizeof(text));
}

void ErrorText::CopyTo(char* buffer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // vsnprintf always terminates within the buffer, so strlen plus one is at most kErrorTextSize
  // and the terminator is copied too.
  std::memcpy(buffer, text_, std::strlen(text_) + 1);
}

std::string ErrorText::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::string(text_);
}

bool ErrorText::IsEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_[0] == '\0';
}

void ErrorText::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  text_[0] = '\0';
}

}  // namespace sigspam
