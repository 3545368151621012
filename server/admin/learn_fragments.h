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

namespace sigspam::server {

struct Fragment {
  int32_t offset = 0;  // position of the fragment's first byte in the text
  std::string text;
};

inline constexpr size_t kMinFragmentLength = 8;
inline constexpr size_t kMaxFragmentLength = 24;
inline constexpr size_t kMinFragments = 3;
inline constexpr size_t kMaxFragments = 6;

// Normalised ham texts, searched for fragments that would also match
// legitimate mail.
class HamCorpus {
 public:
  void Add(std::string normalisedText);
  size_t size() const { return count_; }
  // True when `fragment` occurs in any of the texts.
  bool Contains(std::string_view fragment) const;

 private:
  // All texts in one string, separated by a line break, which never
  // survives normalisation, so no match spans two messages.
  std::string joined_;
  size_t count_ = 0;
};

// Chooses kMinFragments to kMaxFragments fragments of kMinFragmentLength
// to kMaxFragmentLength bytes, spread over `text`, none of which occurs in
// `ham`. False with the reason when the text does not allow enough.
bool ChooseFragments(std::string_view text, const HamCorpus& ham, std::vector<Fragment>* fragments,
                     std::string* reason);

// "offset^@^fragment~|~" for each fragment.
std::string SignatureText(const std::vector<Fragment>& fragments);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_LEARN_FRAGMENTS_H_
