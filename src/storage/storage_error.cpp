#include "storage/storage_error.h"

#include <cstdarg>

namespace sigspam {
namespace {

ErrorText& Text() {
  // Leaked on purpose, like the last-error text: workers may still write it
  // while static destructors run at process exit.
  static ErrorText* text = new ErrorText();
  return *text;
}

}  // namespace

void SetStorageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Text().SetV(format, args);
  va_end(args);
}

std::string StorageErrorText() { return Text().Text(); }

void ClearStorageError() { Text().Clear(); }

}  // namespace sigspam
