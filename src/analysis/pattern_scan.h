// Which of several byte strings occur in a text, found in one pass over
// it, or over a few short stretches of it. The ordered removals (address
// and omission texts) use it to skip every removal whose text is absent.
#ifndef SIGSPAM_ANALYSIS_PATTERN_SCAN_H_
#define SIGSPAM_ANALYSIS_PATTERN_SCAN_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/vector_kernels.h"

namespace sigspam {

// A set of non-empty patterns, prepared once and then looked for in texts.
// The viewed bytes must outlive the set's use. One object per thread.
class PatternSet {
 public:
  void Assign(const std::vector<std::string_view>& patterns);

  size_t size() const { return patterns_.size(); }
  size_t longest() const { return longest_; }

  // Sets (*present)[k] for every pattern k that occurs in `text`; leaves
  // the other entries as they are.
  void MarkPresent(std::string_view text, std::vector<char>* present) const;

  // Whether searching `stretches` short stretches of a text of `textSize`
  // bytes costs more than a fresh search of all of it.
  bool PreferWholeText(size_t stretches, size_t textSize) const;

  // The same as MarkPresent, for occurrences that start in [from, to).
  void MarkStartingIn(std::string_view text, size_t from, size_t to,
                      std::vector<char>* present) const;

 private:
  using Key = std::pair<uint16_t, uint32_t>;  // prefix hash, pattern index

  static uint16_t Hash(const char* p, int width);
  void BuildHashes() const;
  void MarkWithVectors(std::string_view text, size_t group, std::vector<char>* present) const;

  std::vector<std::string_view> patterns_;
  size_t longest_ = 0;
  std::vector<uint32_t> short_;  // patterns of one or two bytes
  // Patterns of three or more bytes, by a hash of their first three bytes
  // (exactly three long) or four bytes (longer): lists of addresses share
  // short prefixes ("net..."), which a shorter key would find at every
  // common pair of letters.
  // Built on first use: the vector scan alone often settles everything.
  mutable bool hashed_ = false;
  mutable std::array<std::vector<Key>, 2> keys_;
  mutable std::array<std::array<uint64_t, 1024>, 2> bits_{};
  // The same patterns in groups of up to 16 for the vector scan (one pass
  // per group, eight buckets a pass), when there are not too many.
  bool useVectors_ = false;
  std::vector<uint32_t> bucketed_;
  std::vector<PrefixTables> tables_;
};

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_PATTERN_SCAN_H_
