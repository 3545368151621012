// Choosing the fragments of a new definition from one normalised spam
// text, for `sigspam-server learn`.
//
// A definition matches when each fragment's first occurrence after the
// previous fragment lies strictly within 5 x floor(sqrt(offset)) bytes of
// its offset. Fragments taken at their real positions therefore match
// their own sample when (a) the offset is at least 1 (offset 0 has an
// empty window) and (b) searching from just after the previous fragment
// finds this very occurrence first. Fragments are spread over the text so
// that the definition describes the whole message, not one sentence of it.
#ifndef SIGSPAM_SERVER_ADMIN_LEARN_FRAGMENTS_H_
#define SIGSPAM_SERVER_ADMIN_LEARN_FRAGMENTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sigspam_protocol.h"

namespace sigspam::server {

struct Fragment {
  int32_t offset = 0;  // position of the fragment's first byte in the text
  std::string text;
};

// The matcher's tolerance multiplier, as the engine's classification uses it.
inline constexpr int kMatchTolerance = protocol::kMatchToleranceMultiplier;

inline constexpr size_t kMinFragmentLength = 8;
inline constexpr size_t kMaxFragmentLength = 24;
inline constexpr size_t kMinFragments = 3;
inline constexpr size_t kMaxFragments = 6;

// Length of the grams the ham is indexed by, and of the fragments chosen
// for campaigns and for neighbouring fragments.
inline constexpr size_t kHamGramLength = 16;

// A hash of the kHamGramLength bytes at the start of `text` (which must
// hold that many).
uint64_t GramHash(std::string_view text);

// Normalised ham texts, searched for fragments that would also match
// legitimate mail. Not for concurrent use (the gram index is sorted on
// first use).
class HamCorpus {
 public:
  void Add(std::string normalisedText);
  size_t size() const { return texts_.size(); }
  const std::string& text(size_t i) const { return texts_[i]; }
  // True when `fragment` occurs in any of the texts.
  bool Contains(std::string_view fragment) const;
  // True when some text holds a kHamGramLength-byte gram of this hash (or
  // one that hashes alike, which only ever errs on the side of "in ham").
  bool ContainsGram(uint64_t hash) const;
  // The first text equal to `text`, or SIZE_MAX.
  size_t FindEqual(std::string_view text) const;
  // The first text that `signature` matches under the engine's matcher,
  // or SIZE_MAX.
  size_t FirstMatchedBy(std::string_view signature) const;

 private:
  void SortGrams() const;

  std::vector<std::string> texts_;
  // All texts in one string, separated by a line break, which never
  // survives normalisation, so no match spans two messages.
  std::string joined_;
  mutable std::vector<uint64_t> grams_;
  mutable bool gramsSorted_ = true;
};

// False for fragments of mostly digits, or of a few characters repeated:
// the texture of every mail (dates, prices, separator lines).
bool LooksDistinctive(std::string_view fragment);

// Marks the bytes of `text` that a campaign's messages are likely to
// write differently each time: digits, link and image markers, web and
// mail addresses. Spam varies what it says least in its prose, and most in
// where it points to and whom it is for.
std::vector<bool> VariableBytes(std::string_view text);

// Chooses kMinFragments to kMaxFragments fragments of kMinFragmentLength
// to kMaxFragmentLength bytes, spread over `text`, none of which occurs in
// `ham`. False with the reason when the text does not allow enough.
bool ChooseFragments(std::string_view text, const HamCorpus& ham, std::vector<Fragment>* fragments,
                     std::string* reason);

// Two neighbouring fragments of kHamGramLength bytes, none of which
// occurs in `ham`, as near as possible to `anchor` (a share of the text's
// length, 0 to 1). Text that stands together in one sample tends to stand
// together in its variants, so two neighbours survive a variant's changes
// far more often than fragments spread over the whole text. False with
// the reason when the text does not allow them. Neighbours clear of
// VariableBytes are preferred; none overlaps [avoidFrom, avoidTo) (where
// the sample's other definition lies).
bool ChooseNeighbouringFragments(std::string_view text, const HamCorpus& ham, double anchor,
                                 std::vector<Fragment>* fragments, std::string* reason,
                                 size_t avoidFrom = 0, size_t avoidTo = 0);

// "offset^@^fragment~|~" for each fragment.
std::string SignatureText(const std::vector<Fragment>& fragments);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_LEARN_FRAGMENTS_H_
