#include "storage/storage_error.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace sigspam {
namespace {

std::mutex g_mutex;
char g_text[kStorageErrorSize] = {};

}  // namespace

void SetStorageError(const char* format, ...) {
  char text[kStorageErrorSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_mutex);
  std::snprintf(g_text, sizeof(g_text), "%s", text);
}

std::string StorageErrorText() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::string(g_text);
}

void ClearStorageError() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_text[0] = '\0';
}

}  // namespace sigspam
