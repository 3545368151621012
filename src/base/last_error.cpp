#include "base/last_error.h"

#include <cstdarg>

namespace sigspam {
namespace {

ErrorText& Text() {
  // Leaked on purpose: worker threads may still report failures while
  // static destructors run at process exit.
  static ErrorText* text = new ErrorText();
  return *text;
}

}  // namespace

void SetLastError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Text().SetV(format, args);
  va_end(args);
}

void CopyLastError(char* buffer) { Text().CopyTo(buffer); }

std::string LastError() { return Text().Text(); }

bool LastErrorIsEmpty() { return Text().IsEmpty(); }

void ClearLastError() { Text().Clear(); }

}  // namespace sigspam
