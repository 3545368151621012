// Builds spam definitions out of a normalised message text, the way the
// service does: fragments of the text at their own offsets, so that the
// text itself matches.
#ifndef SIGSPAM_TESTS_ENGINE_CLASSIFICATION_SIGNATURE_H_
#define SIGSPAM_TESTS_ENGINE_CLASSIFICATION_SIGNATURE_H_

#include <string>
#include <string_view>

namespace sigspam::testing {

// `count` fragments of `length` bytes spread evenly over `text`, each the
// first occurrence of its bytes after the previous fragment (the one the
// matcher judges), formatted "<offset>^@^<fragment>~|~". Empty when the
// text is too short or too repetitive to yield them.
inline std::string SignatureFromText(std::string_view text, int count = 3, size_t length = 12) {
  if (text.size() < (count + 1) * (length + 1)) return std::string();
  std::string signature;
  size_t searchFrom = 0;
  for (int i = 1; i <= count; ++i) {
    size_t position = std::max(text.size() * i / (count + 1), searchFrom + 1);
    // Move on until the fragment here is the first of its kind.
    while (position + length <= text.size() &&
           text.find(text.substr(position, length), searchFrom) != position) {
      ++position;
    }
    if (position + length > text.size()) return std::string();
    signature +=
        std::to_string(position) + "^@^" + std::string(text.substr(position, length)) + "~|~";
    searchFrom = position + length;
  }
  return signature;
}

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_ENGINE_CLASSIFICATION_SIGNATURE_H_
