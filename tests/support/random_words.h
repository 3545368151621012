// Made-up text of random lower-case words run together, the same for the
// same seed: prose that shares nothing with other seeds' text, for the
// learning tests that build campaigns and samples around it. Header-only,
// like today.h.
#ifndef SIGSPAM_TESTS_SUPPORT_RANDOM_WORDS_H_
#define SIGSPAM_TESTS_SUPPORT_RANDOM_WORDS_H_

#include <cstddef>
#include <random>
#include <string>

namespace sigspam::testing {

inline std::string RandomWords(size_t words, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    const size_t length = 3 + random() % 6;
    for (size_t c = 0; c < length; ++c) text += static_cast<char>('a' + random() % 26);
  }
  return text;
}

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SUPPORT_RANDOM_WORDS_H_
