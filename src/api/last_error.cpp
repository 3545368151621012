/*
 * Keeps one process-wide error text, guarded by a mutex, that SetLastError overwrites and readers
 * copy or test. The text is formatted outside the lock and only the copy is done under it.
 */
#include "api/last_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/engine_state.h"

namespace sigspam {
namespace {

std::mutex g_mutex;
char g_text[kLastErrorSize] = {};

}  // namespace

void SetLastError(const char* format, ...) {
  char text[kLastErrorSize];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates to kLastErrorSize - 1 characters plus a terminator.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_mutex);
  std::memcpy(g_text, text, sizeof(text));
}

void CopyLastError(char* buffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::memcpy(buffer, g_text, std::strlen(g_text) + 1);
}

std::string LastError() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::string(g_text);
}

bool LastErrorIsEmpty() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_text[0] == '\0';
}

void ClearLastError() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Clearing writes only the first byte, which is enough for every reader, since each stops at the
  // first terminator.
  g_text[0] = '\0';
}

}  // namespace sigspam
