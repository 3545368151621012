// Inputs shared by the normaliser's differential tests and its benchmark:
// corpus messages split into body and address fields, and a seeded
// generator of adversarial texts.
#ifndef SIGSPAM_TESTS_REFERENCE_NORMALIZER_CASES_H_
#define SIGSPAM_TESTS_REFERENCE_NORMALIZER_CASES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace sigspam::testing {

// One call of the normaliser.
struct NormalizerInput {
  std::string text;
  std::string to, cc, from, replyTo;
  std::vector<std::string> omittedTexts;
};

// A raw message (mbox envelope already removed) as the normaliser's caller
// sees it: the body is everything after the header block; each address
// field is its header's value with folded lines joined. No omissions.
NormalizerInput SplitMessage(const std::string& message);

// A few omission texts of the kind the service sends (lower case), some of
// which occur in ordinary mail and some only after decoding.
std::vector<std::string> SampleOmittedTexts();

// Random texts built from the pieces that make the normaliser's steps
// interact: tag soups, nested and unclosed blocks, references in every
// form, links with parameters, redirector and escapes, the message's own
// addresses, high bytes and line breaks. The same seed gives the same
// sequence.
class NormalizerCaseGenerator {
 public:
  explicit NormalizerCaseGenerator(uint64_t seed);
  NormalizerInput Next();
  // A single random fragment-built text (no fields), for step-level checks.
  std::string NextText();
  // A message crowded with its own addresses: To and Cc of up to a few
  // hundred entries, short and made of few letters, so that removal texts
  // are prefixes, suffixes and middles of one another, and a text of
  // about `textSize` bytes made mostly of their pieces, so that nearly all
  // of them occur, often, and removals form new occurrences across their
  // joins. Sometimes with many omission texts of the same kind.
  NormalizerInput NextCrowded(size_t textSize);

 private:
  uint64_t Random();
  size_t Below(size_t bound) { return static_cast<size_t>(Random() % bound); }
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }
  std::string Piece(const std::vector<std::string>& addresses);
  std::string Address();
  std::string Field(const std::vector<std::string>& addresses);
  std::string Url();
  std::string NumericReference();
  std::string NamedReference();
  std::string ReferenceSoup();
  std::string NestedMarkup();
  std::string RandomCase(std::string s);
  std::string Letters(size_t count);
  std::string CrowdedEntry();
  std::string CrowdedField(const std::vector<std::string>& entries, size_t count);
  std::string CrowdedPiece(const std::vector<std::string>& entries);

  uint64_t state_;
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_REFERENCE_NORMALIZER_CASES_H_
