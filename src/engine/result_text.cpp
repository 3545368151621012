#include "engine/result_text.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace sigspam {
namespace {

std::mutex g_resultTextMutex;
char* g_resultText = nullptr;

}  // namespace

const char* StoreResultText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  std::lock_guard<std::mutex> lock(g_resultTextMutex);
  std::free(g_resultText);
  g_resultText = copy;
  return copy;
}

void ReleaseResultText() {
  std::lock_guard<std::mutex> lock(g_resultTextMutex);
  std::free(g_resultText);
  g_resultText = nullptr;
}

}  // namespace sigspam
