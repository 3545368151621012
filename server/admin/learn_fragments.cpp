/*
 * Picks fragments of a normalised spam text for a new signature, and rejects any fragment found in
 * a ham corpus. HamCorpus keeps ham three ways: the texts themselves for exact and signature
 * comparisons, one joined string for substring search, and a lazily sorted set of 16-byte gram
 * hashes that rules out most fragments before that search. ChooseFragments takes at most one
 * fragment per region across the text. ChooseNeighbouringFragments takes two adjacent 16-byte
 * fragments near an anchor and prefers bytes that VariableBytes leaves unmarked. Both accept a
 * candidate only when LooksDistinctive passes, it is its own first occurrence and the corpus lacks
 * it. SignatureText writes the result.
 */
#include "server/admin/learn_fragments.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <functional>

#include "definitions/signature.h"

namespace sigspam::server {
namespace {

// This is the upper bound on a ChooseFragments fragment; small regions give shorter fragments, but
// never below kMinFragmentLength.
constexpr size_t kPreferredLength = 16;
// Ham searches per region before giving up on it: each scans every ham
// text once.
constexpr int kHamChecksPerRegion = 100;
// Candidates are tried every few bytes: neighbours of a start that failed
// share most of its text and would fail the same way.
constexpr size_t kCandidateStep = 4;

// Uppercase ASCII is not counted as a letter here, while every byte of 0x80 and above is.
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || c >= 0x80; }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// How far after "http" or "www" a web address written without its
// marker may still run: up to its last digit within this many bytes.
constexpr size_t kBareAddressReach = 40;
constexpr size_t kBareAddressMin = 16;
// Bytes on each side of an "@" taken as a mail address.
constexpr size_t kMailAddressReach = 16;

}  // namespace

std::vector<bool> VariableBytes(std::string_view text) {
  std::vector<bool> variable(text.size(), false);
  auto mark = [&](size_t from, size_t to) {
    to = std::min(to, text.size());
    for (size_t i = from; i < to; ++i) variable[i] = true;
    return to;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsDigit(c)) {
      variable[i] = true;
    } else if (c == '(' || c == '{') {
      // A link or image marker runs to its closing bracket.
      const size_t close = text.find(c == '(' ? ')' : '}', i);
      // Marks through the closing bracket, or to the end when there is none, and resumes the scan
      // just after it, so the inside of the marker is not examined again.
      i = mark(i, close == std::string_view::npos ? text.size() : close + 1) - 1;
    } else if (c == '@') {
      // Marks up to 16 bytes on each side of the '@' plus the '@' itself, clipped at the text's
      // edges. The scan then continues from the next byte.
      mark(i > kMailAddressReach ? i - kMailAddressReach : 0, i + kMailAddressReach + 1);
    } else if (text.compare(i, 4, "http") == 0 || text.compare(i, 3, "www") == 0) {
      // With "http" at byte 100 and the last digit in reach at byte 130, end becomes 131 and bytes
      // 100 to 130 are marked. With no digit from byte 116 to 139, only bytes 100 to 115 are
      // marked.
      size_t end = i + kBareAddressMin;
      for (size_t j = end; j < std::min(i + kBareAddressReach, text.size()); ++j) {
        if (IsDigit(static_cast<unsigned char>(text[j]))) end = j + 1;
      }
      i = mark(i, end) - 1;
    }
  }
  return variable;
}

bool LooksDistinctive(std::string_view fragment) {
  std::bitset<256> seen;
  size_t letters = 0;
  for (char c : fragment) {
    seen.set(static_cast<unsigned char>(c));
    letters += IsLetter(static_cast<unsigned char>(c));
  }
  // Needs at least five distinct byte values and letters in at least half the bytes. A run of one
  // repeated dash fails the first test, and a string of digits and punctuation fails the second.
  return seen.count() >= 5 && letters * 2 >= fragment.size();
}

uint64_t GramHash(std::string_view text) {
  uint64_t low, high;
  // memcpy reads the two possibly unaligned 8-byte words in the machine's byte order; grams_ is
  // built and searched in the same process, so the order never has to match elsewhere.
  std::memcpy(&low, text.data(), sizeof low);
  std::memcpy(&high, text.data() + 8, sizeof high);
  uint64_t x = low * 0x9e3779b97f4a7c15ULL ^ (high + 0x632be59bd9b4e019ULL) * 0xc2b2ae3d27d4eb4fULL;
  x ^= x >> 29;
  x *= 0xbf58476d1ce4e5b9ULL;
  return x ^ (x >> 32);
}

void HamCorpus::Add(std::string normalisedText) {
  joined_ += normalisedText;
  joined_ += '\n';
  // A text of n bytes adds n - 15 hashes, one per starting byte, and adds none when it is shorter
  // than 16 bytes.
  for (size_t i = 0; i + kHamGramLength <= normalisedText.size(); ++i)
    grams_.push_back(GramHash(std::string_view(normalisedText).substr(i)));
  gramsSorted_ = false;
  texts_.push_back(std::move(normalisedText));
}

void HamCorpus::SortGrams() const {
  if (gramsSorted_) return;
  // Sorting and removing duplicates happen once, on the first lookup after a batch of Adds. The
  // members are mutable so that const lookups can do this.
  std::sort(grams_.begin(), grams_.end());
  grams_.erase(std::unique(grams_.begin(), grams_.end()), grams_.end());
  gramsSorted_ = true;
}

bool HamCorpus::ContainsGram(uint64_t hash) const {
  SortGrams();
  return std::binary_search(grams_.begin(), grams_.end(), hash);
}

size_t HamCorpus::FindEqual(std::string_view text) const {
  for (size_t i = 0; i < texts_.size(); ++i) {
    if (texts_[i] == text) return i;
  }
  return SIZE_MAX;
}

size_t HamCorpus::FirstMatchedBy(std::string_view signature) const {
  for (size_t i = 0; i < texts_.size(); ++i) {
    if (!texts_[i].empty() && MatchSignature(signature, texts_[i], kMatchTolerance)) return i;
  }
  return SIZE_MAX;
}

bool HamCorpus::Contains(std::string_view fragment) const {
  if (fragment.empty() || joined_.empty()) return false;
  // A fragment whose first gram is in no ham text is in none either.
  if (fragment.size() >= kHamGramLength && !ContainsGram(GramHash(fragment))) return false;
  const std::boyer_moore_horspool_searcher searcher(fragment.begin(), fragment.end());
  return std::search(joined_.begin(), joined_.end(), searcher) != joined_.end();
}

bool ChooseFragments(std::string_view text, const HamCorpus& ham, std::vector<Fragment>* fragments,
                     std::string* reason) {
  fragments->clear();
  // Offset 0 never matches, so the text usable for fragments starts at 1.
  const size_t usable = text.size() > 0 ? text.size() - 1 : 0;
  // Three fragments of at least eight bytes need a text of 25 bytes or more.
  if (usable < kMinFragments * kMinFragmentLength) {
    *reason = "the normalised text has only " + std::to_string(text.size()) + " bytes";
    return false;
  }
  // 3 regions plus one per full 1000 bytes, held to between 3 and 6. A 2500-byte text gets 5
  // regions of 2499 / 5 = 499 bytes and 16-byte fragments. A 40-byte text gets 3 regions of 13
  // bytes and 13-byte fragments.
  const size_t regions = std::clamp<size_t>(3 + text.size() / 1000, kMinFragments, kMaxFragments);
  const size_t regionSize = usable / regions;
  const size_t length = std::clamp(regionSize, kMinFragmentLength, kPreferredLength);
  size_t searchFrom = 0;  // just after the previous fragment
  int commonInHam = 0;
  for (size_t r = 0; r < regions && fragments->size() < kMaxFragments; ++r) {
    // begin is pushed past the previous fragment, so fragments never overlap and stay in text
    // order. The last region runs to the text's end.
    const size_t begin = std::max<size_t>(1 + r * regionSize, searchFrom);
    const size_t end = r + 1 == regions ? text.size() : 1 + (r + 1) * regionSize;
    if (end < begin + length) continue;
    // Try starts from the middle of the region outwards.
    const size_t last = end - length;
    const size_t middle = begin + (last - begin) / 2;
    int hamChecks = 0;
    const size_t steps = (last - begin) / kCandidateStep + 2;
    for (size_t step = 0; step < 2 * steps && hamChecks < kHamChecksPerRegion; ++step) {
      // Starts go middle, middle - 4, middle + 4, middle - 8, middle + 8 and so on. A backward
      // step is skipped once it would pass begin, which also keeps the unsigned subtraction from
      // wrapping.
      const size_t distance = (step + 1) / 2 * kCandidateStep;
      if (step % 2 == 1 && distance > middle - begin) continue;
      const size_t start = step % 2 == 0 ? middle + distance : middle - distance;
      if (start < begin || start > last) continue;
      const std::string_view candidate = text.substr(start, length);
      if (!LooksDistinctive(candidate)) continue;
      // The matcher judges the first occurrence after the previous fragment.
      if (text.find(candidate, searchFrom) != start) continue;
      // Only candidates that reach the ham search count against this region's budget.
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
  // commonInHam counts ham hits across all regions, and the reason reports that total.
  if (fragments->size() < kMinFragments) {
    *reason = "found only " + std::to_string(fragments->size()) + " distinctive fragments (" +
              std::to_string(commonInHam) + " candidates also occur in ham mail)";
    return false;
  }
  return true;
}

bool ChooseNeighbouringFragments(std::string_view text, const HamCorpus& ham, double anchor,
                                 std::vector<Fragment>* fragments, std::string* reason,
                                 size_t avoidFrom, size_t avoidTo) {
  fragments->clear();
  constexpr size_t kSpan = 2 * kHamGramLength;
  // Offset 0 never matches, so the first usable start is 1.
  if (text.size() < kSpan + 1) {
    *reason = "the normalised text has only " + std::to_string(text.size()) + " bytes";
    return false;
  }
  const size_t last = text.size() - kSpan;
  // With 1000 bytes and anchor 0.5 the search starts at byte 500. last is 968, so the 32-byte pair
  // always fits.
  const size_t middle = std::clamp<size_t>(
      static_cast<size_t>(std::clamp(anchor, 0.0, 1.0) * static_cast<double>(text.size())), 1,
      last);
  const std::vector<bool> variable = VariableBytes(text);
  int commonInHam = 0;
  // First clear of variable text, then anywhere.
  for (const bool steady : {true, false}) {
    int hamChecks = 0;
    // The count is reset for each pass, so the reason reports the ham hits of the last pass only.
    commonInHam = 0;
    // Starts from the anchor outwards, byte by byte.
    for (size_t distance = 0; hamChecks < 2 * kHamChecksPerRegion; ++distance) {
      // Distance 0 is tried once, on the later side. Earlier starts stop at byte 1 because
      // distance must stay below middle.
      const bool later = middle + distance <= last, earlier = distance > 0 && distance < middle;
      if (!later && !earlier) break;
      for (int side = 0; side < 2; ++side) {
        if (side == 0 ? !later : !earlier) continue;
        const size_t start = side == 0 ? middle + distance : middle - distance;
        // Skips a start whose 32-byte span overlaps [avoidFrom, avoidTo); with both at 0 this test
        // never holds.
        if (start < avoidTo && start + kSpan > avoidFrom) continue;
        if (steady && std::find(variable.begin() + static_cast<ptrdiff_t>(start),
                                variable.begin() + static_cast<ptrdiff_t>(start + kSpan),
                                true) != variable.begin() + static_cast<ptrdiff_t>(start + kSpan))
          continue;
        // The first fragment must be its first occurrence in the whole text, since nothing
        // precedes it in the signature. The second is searched for from the first fragment's end.
        const std::string_view first = text.substr(start, kHamGramLength);
        const std::string_view second = text.substr(start + kHamGramLength, kHamGramLength);
        if (!LooksDistinctive(first) || !LooksDistinctive(second)) continue;
        // The matcher judges the first occurrence after the previous fragment.
        if (text.find(first) != start ||
            text.find(second, start + kHamGramLength) != start + kHamGramLength)
          continue;
        ++hamChecks;
        if (ham.Contains(first) || ham.Contains(second)) {
          ++commonInHam;
          continue;
        }
        *fragments = {{static_cast<int32_t>(start), std::string(first)},
                      {static_cast<int32_t>(start + kHamGramLength), std::string(second)}};
        // The first pair that passes is returned: the one nearest the anchor, with the later side
        // tried before the earlier side at each distance.
        return true;
      }
    }
  }
  *reason = "found no two distinctive neighbouring fragments (" + std::to_string(commonInHam) +
            " candidates also occur in ham mail)";
  return false;
}

std::string SignatureText(const std::vector<Fragment>& fragments) {
  std::string signature;
  for (const Fragment& fragment : fragments) {
    // Fragments {5, "abc"} and {30, "def"} give "5^@^abc~|~30^@^def~|~"; no fragments give an
    // empty string.
    signature += std::to_string(fragment.offset) + "^@^" + fragment.text + "~|~";
  }
  return signature;
}

}  // namespace sigspam::server
