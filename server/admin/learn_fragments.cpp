#include "server/admin/learn_fragments.h"

#include <algorithm>
#include <functional>
#include <set>

namespace sigspam::server {
namespace {

constexpr size_t kPreferredLength = 16;
// Ham searches per region before giving up on it: each scans every ham
// text once.
constexpr int kHamChecksPerRegion = 100;
// Candidates are tried every few bytes: neighbours of a start that failed
// share most of its text and would fail the same way.
constexpr size_t kCandidateStep = 4;

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || c >= 0x80; }

// Fragments of mostly digits, or of one or two characters repeated, are
// the texture of every mail (dates, prices, separator lines).
bool LooksDistinctive(std::string_view fragment) {
  std::set<char> distinct(fragment.begin(), fragment.end());
  const auto letters = std::count_if(fragment.begin(), fragment.end(), [](char c) {
    return IsLetter(static_cast<unsigned char>(c));
  });
  return distinct.size() >= 5 && static_cast<size_t>(letters) * 2 >= fragment.size();
}

}  // namespace

void HamCorpus::Add(std::string normalisedText) {
  joined_ += normalisedText;
  joined_ += '\n';
  ++count_;
}

bool HamCorpus::Contains(std::string_view fragment) const {
  if (fragment.empty() || joined_.empty()) return false;
  const std::boyer_moore_horspool_searcher searcher(fragment.begin(), fragment.end());
  return std::search(joined_.begin(), joined_.end(), searcher) != joined_.end();
}

bool ChooseFragments(std::string_view text, const HamCorpus& ham, std::vector<Fragment>* fragments,
                     std::string* reason) {
  fragments->clear();
  // Offset 0 never matches, so the text usable for fragments starts at 1.
  const size_t usable = text.size() > 0 ? text.size() - 1 : 0;
  if (usable < kMinFragments * kMinFragmentLength) {
    *reason = "the normalised text has only " + std::to_string(text.size()) + " bytes";
    return false;
  }
  const size_t regions = std::clamp<size_t>(3 + text.size() / 1000, kMinFragments, kMaxFragments);
  const size_t regionSize = usable / regions;
  const size_t length = std::clamp(regionSize, kMinFragmentLength, kPreferredLength);
  size_t searchFrom = 0;  // just after the previous fragment
  int commonInHam = 0;
  for (size_t r = 0; r < regions && fragments->size() < kMaxFragments; ++r) {
    const size_t begin = std::max<size_t>(1 + r * regionSize, searchFrom);
    const size_t end = r + 1 == regions ? text.size() : 1 + (r + 1) * regionSize;
    if (end < begin + length) continue;
    // Try starts from the middle of the region outwards.
    const size_t last = end - length;
    const size_t middle = begin + (last - begin) / 2;
    int hamChecks = 0;
    const size_t steps = (last - begin) / kCandidateStep + 2;
    for (size_t step = 0; step < 2 * steps && hamChecks < kHamChecksPerRegion; ++step) {
      const size_t distance = (step + 1) / 2 * kCandidateStep;
      if (step % 2 == 1 && distance > middle - begin) continue;
      const size_t start = step % 2 == 0 ? middle + distance : middle - distance;
      if (start < begin || start > last) continue;
      const std::string_view candidate = text.substr(start, length);
      if (!LooksDistinctive(candidate)) continue;
      // The matcher judges the first occurrence after the previous fragment.
      if (text.find(candidate, searchFrom) != start) continue;
      ++hamChecks;
      if (ham.Contains(candidate)) {
        ++commonInHam;
        continue;
      }
      fragments->push_back({static_cast<int32_t>(start), std::string(candidate)});
      searchFrom = start + length;
      break;
    }
  }
  if (fragments->size() < kMinFragments) {
    *reason = "found only " + std::to_string(fragments->size()) + " distinctive fragments (" +
              std::to_string(commonInHam) + " candidates also occur in ham mail)";
    return false;
  }
  return true;
}

std::string SignatureText(const std::vector<Fragment>& fragments) {
  std::string signature;
  for (const Fragment& fragment : fragments) {
    signature += std::to_string(fragment.offset) + "^@^" + fragment.text + "~|~";
  }
  return signature;
}

}  // namespace sigspam::server
