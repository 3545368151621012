// Access to the shared message corpus (../shared/corpus beside the project
// root): raw spam and ham messages for robustness and differential tests.
// A clone without it skips the tests that need it.
#ifndef SIGSPAM_TESTS_SUPPORT_CORPUS_H_
#define SIGSPAM_TESTS_SUPPORT_CORPUS_H_

#include <string>
#include <string_view>
#include <vector>

namespace sigspam::testing {

// The corpus directory, or an empty text when it is not there.
std::string CorpusDirectory();

// Paths of the messages of one kind ("spam" or "ham"), sorted by name.
// Empty when the corpus is absent.
std::vector<std::string> CorpusFiles(std::string_view kind);

// The whole file's bytes.
std::string ReadFileBytes(const std::string& path);

// A raw message as the engine expects it: one leading mbox "From " line,
// which is not part of the message, removed.
std::string StripMboxEnvelope(std::string message);

// Skips the current test with a clear message when the corpus is absent.
#define SIGSPAM_REQUIRE_CORPUS()                                                        \
  do {                                                                                  \
    if (::sigspam::testing::CorpusDirectory().empty())                                  \
      GTEST_SKIP() << "message corpus not found beside the project (../shared/corpus)"; \
  } while (0)

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SUPPORT_CORPUS_H_
