// Realistic definition workloads for the definition store's differential
// tests and benchmarks: signatures whose fragments are drawn, in order and
// at their true positions, from roughly normalised corpus messages.
#ifndef SIGSPAM_TESTS_REFERENCE_DEFINITION_WORKLOAD_H_
#define SIGSPAM_TESTS_REFERENCE_DEFINITION_WORKLOAD_H_

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sigspam::reference {

// A stand-in for the engine's normaliser, good enough for workloads:
// lower-cases ASCII letters and keeps only letters, digits and bytes of
// 0x80 and above (white space and punctuation go).
std::string RoughNormalize(std::string_view message);

// Up to `limit` messages of `corpusDirectory`/`kind` ("spam" or "ham"),
// in name order, without their leading mbox "From " line and roughly
// normalised, keeping those at least `minSize` bytes long. Empty when the
// directory is absent. (Benchmarks pass SIGSPAM_CORPUS_DIR, tests
// testing::CorpusDirectory().)
std::vector<std::string> LoadNormalizedCorpus(const std::string& corpusDirectory,
                                              std::string_view kind, size_t limit, size_t minSize);

struct SampleSegment {
  int32_t offset;
  std::string fragment;
};

// Formats segments as a signature: "<offset>^@^<fragment>~|~" each.
std::string FormatSignature(const std::vector<SampleSegment>& segments);

class SignatureGenerator {
 public:
  // `texts` must outlive the generator and hold at least one text.
  SignatureGenerator(const std::vector<std::string>* texts, uint64_t seed);

  // 3 to 8 segments; fragments of 4 to 30 bytes taken in order from one
  // text at their true positions (offsets up to 5,000, always above 0), so
  // that the text itself matches. *source receives the text's index.
  std::vector<SampleSegment> Realistic(size_t* source = nullptr);

  std::mt19937_64& random() { return random_; }
  int Uniform(int low, int high) {  // inclusive
    return std::uniform_int_distribution<int>(low, high)(random_);
  }

 private:
  const std::vector<std::string>* texts_;
  std::mt19937_64 random_;
};

}  // namespace sigspam::reference

#endif  // SIGSPAM_TESTS_REFERENCE_DEFINITION_WORKLOAD_H_
