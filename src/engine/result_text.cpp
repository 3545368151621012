/*
 * Keeps one heap copy of the result text per thread. StoreResultText copies the input and adds a
 * terminating byte, then hands the copy to the thread's holder, which frees the previous copy.
 * ReleaseResultText frees the copy early, and the holder's destructor frees it when the thread
 * ends.
 */
#include "engine/result_text.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace sigspam {
namespace {

// The calling thread's text, freed when the thread ends.
class ThreadResultText {
 public:
  ThreadResultText() = default;
  ThreadResultText(const ThreadResultText&) = delete;
  ThreadResultText& operator=(const ThreadResultText&) = delete;
  ~ThreadResultText() { std::free(text_); }

  const char* Replace(char* text) {
    std::free(text_);
    text_ = text;
    return text_;
  }

 private:
  char* text_ = nullptr;
};

ThreadResultText& ThisThreadText() {
  thread_local ThreadResultText text;
  return text;
}

}  // namespace

const char* StoreResultText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  // The copy has size + 1 bytes, so the returned pointer is a terminated C string even when `text`
  // carries no terminator.
  copy[text.size()] = '\0';
  return ThisThreadText().Replace(copy);
}

void ReleaseResultText() { ThisThreadText().Replace(nullptr); }

}  // namespace sigspam
