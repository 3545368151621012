#include "analysis/text_primitives.h"

#include <array>
#include <cstring>

namespace sigspam {

void ToLowerAscii(std::string* s) {
  // Written without a table so that the compiler can vectorise it.
  for (char& c : *s) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(static_cast<unsigned>(u - 'A') < 26u ? u + ('a' - 'A') : u);
  }
}

size_t FindBytes(std::string_view haystack, std::string_view needle, size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const char* base = haystack.data();
  const size_t left = haystack.size() - from;
  const void* hit;
  if (needle.size() == 1) {
    hit = std::memchr(base + from, needle[0], left);
  } else {
    hit = ::memmem(base + from, left, needle.data(), needle.size());
  }
  return hit == nullptr ? std::string_view::npos
                        : static_cast<size_t>(static_cast<const char*>(hit) - base);
}

bool ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  if (from.empty()) return false;
  size_t match = FindBytes(*s, from, 0);
  if (match == std::string_view::npos) return false;
  // Resuming after the inserted text is the same as resuming after the
  // replaced occurrence in the original text, so each pass is an ordinary
  // left-to-right scan of the original.
  if (to.size() <= from.size()) {
    // Shrinking or equal: compact in place, the write position never
    // overtakes the read position.
    char* data = s->data();
    size_t write = match;
    size_t read = match;
    while (match != std::string_view::npos) {
      if (match > read) {
        std::memmove(data + write, data + read, match - read);
        write += match - read;
      }
      if (!to.empty()) std::memcpy(data + write, to.data(), to.size());
      write += to.size();
      read = match + from.size();
      match = FindBytes(*s, from, read);
    }
    const size_t tail = s->size() - read;
    if (tail > 0) std::memmove(data + write, data + read, tail);
    s->resize(write + tail);
    return true;
  }
  std::string out;
  out.reserve(s->size() + to.size() - from.size());
  size_t read = 0;
  while (match != std::string_view::npos) {
    out.append(*s, read, match - read);
    out.append(to);
    read = match + from.size();
    match = FindBytes(*s, from, read);
  }
  out.append(*s, read, std::string::npos);
  s->swap(out);
  return true;
}

void RemoveCharacters(std::string* s, std::string_view set) {
  std::array<bool, 256> drop{};
  for (char c : set) drop[static_cast<unsigned char>(c)] = true;
  char* data = s->data();
  const size_t n = s->size();
  size_t write = 0;
  for (size_t read = 0; read < n; ++read) {
    const char c = data[read];
    data[write] = c;
    write += drop[static_cast<unsigned char>(c)] ? 0 : 1;
  }
  s->resize(write);
}

}  // namespace sigspam
