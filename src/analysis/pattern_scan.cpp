#include "analysis/pattern_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "analysis/text_primitives.h"
#include "analysis/vector_kernels.h"

namespace sigspam {
namespace {

bool MatchesAt(std::string_view text, size_t at, std::string_view pattern) {
  return text.size() - at >= pattern.size() &&
         std::memcmp(text.data() + at, pattern.data(), pattern.size()) == 0;
}

// Patterns of two or more bytes, looked up by their first two bytes.
class BigramScan {
 public:
  // Marks the patterns `indices` (into `patterns`) found in `text`;
  // returns how many were found.
  size_t Run(std::string_view text, const std::vector<std::string_view>& patterns,
             const std::vector<size_t>& indices, std::vector<char>* present) {
    keys_.clear();
    for (size_t k : indices) {
      const uint16_t key = Key(patterns[k].data());
      keys_.push_back({key, k});
      bits_[key >> 6] |= uint64_t{1} << (key & 63);
    }
    std::sort(keys_.begin(), keys_.end());
    size_t found = 0;
    const char* data = text.data();
    for (size_t i = 0; i + 1 < text.size() && found < indices.size(); ++i) {
      const uint16_t key = Key(data + i);
      if ((bits_[key >> 6] >> (key & 63) & 1) == 0) continue;
      auto it = std::lower_bound(keys_.begin(), keys_.end(), std::pair<uint16_t, size_t>{key, 0});
      for (; it != keys_.end() && it->first == key; ++it) {
        if (!(*present)[it->second] && MatchesAt(text, i, patterns[it->second])) {
          (*present)[it->second] = 1;
          ++found;
        }
      }
    }
    for (const auto& entry : keys_) bits_[entry.first >> 6] = 0;
    return found;
  }

 private:
  static uint16_t Key(const char* p) {
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                                 static_cast<unsigned char>(p[1]) << 8);
  }

  std::array<uint64_t, 1024> bits_{};
  std::vector<std::pair<uint16_t, size_t>> keys_;
};

// Up to this many patterns share the eight buckets of the vector scan; more
// would make its candidates too frequent.
constexpr size_t kMaxVectorPatterns = 16;

// The vector scan: each pattern is put in one of eight buckets; at a
// candidate position, each of the first three bytes' low and high nibbles
// must select the bucket. Candidates are then compared in full.
class BucketScan {
 public:
  BucketScan(std::string_view text, const std::vector<std::string_view>& patterns,
             const std::vector<size_t>& indices, std::vector<char>* present)
      : text_(text), patterns_(patterns), indices_(indices), present_(present),
        remaining_(indices.size()) {}

  void Run() {
    PrefixTables tables = {};
    for (size_t b = 0; b < indices_.size(); ++b) {
      const std::string_view p = patterns_[indices_[b]];
      const uint8_t bit = static_cast<uint8_t>(1u << (b % 8));
      for (int j = 0; j < 3; ++j) {
        const unsigned char c = static_cast<unsigned char>(p[j]);
        tables.nibbles[2 * j][c & 15] |= bit;
        tables.nibbles[2 * j + 1][c >> 4] |= bit;
      }
    }
    const size_t n = text_.size();
    size_t i = Scan(tables, text_.data(), 0, n, 0);
    if (i + 2 < n && remaining_ > 0) {
      // The last positions, from a copy padded with NUL bytes (which no
      // pattern holds, as patterns come from C strings; candidates are
      // compared against the real text anyway).
      alignas(32) char tail[96] = {};
      std::memcpy(tail, text_.data() + i, n - i);
      Scan(tables, tail, 0, n - i + VectorWidth(), i);
    }
  }

 private:
  // Scans data[from, n) for candidates of positions offset + p; returns
  // where the blocks ended.
  size_t Scan(const PrefixTables& tables, const char* data, size_t from, size_t n, size_t offset) {
    size_t i = from;
    while (remaining_ > 0) {
      uint64_t mask;
      alignas(32) uint8_t buckets[32];
      i = NextCandidateBlock(tables, data, i, n, &mask, buckets);
      if (mask == 0) break;
      while (mask != 0 && remaining_ > 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(mask));
        const size_t at = offset + i + bit;
        if (at + 2 < text_.size()) Check(at, buckets[bit]);
        mask &= mask - 1;
      }
      i += VectorWidth();
    }
    return i;
  }

  void Check(size_t at, unsigned buckets) {
    for (size_t b = 0; b < indices_.size(); ++b) {
      if (!(buckets >> (b % 8) & 1)) continue;
      const size_t k = indices_[b];
      if (!(*present_)[k] && MatchesAt(text_, at, patterns_[k])) {
        (*present_)[k] = 1;
        --remaining_;
      }
    }
  }

  std::string_view text_;
  const std::vector<std::string_view>& patterns_;
  const std::vector<size_t>& indices_;
  std::vector<char>* present_;
  size_t remaining_;
};

}  // namespace

void FindPresentPatterns(std::string_view text, const std::vector<std::string_view>& patterns,
                         std::vector<char>* present) {
  present->assign(patterns.size(), 0);
  static thread_local std::vector<size_t> longer;
  longer.clear();
  for (size_t k = 0; k < patterns.size(); ++k) {
    if (patterns[k].size() < 3) {
      // Short texts are rare; each gets its own search.
      (*present)[k] = FindBytes(text, patterns[k]) != std::string_view::npos ? 1 : 0;
    } else {
      longer.push_back(k);
    }
  }
  if (longer.empty()) return;
  if (longer.size() == 1) {
    (*present)[longer[0]] = FindBytes(text, patterns[longer[0]]) != std::string_view::npos ? 1 : 0;
    return;
  }
  if (longer.size() <= kMaxVectorPatterns && VectorWidth() != 0) {
    BucketScan(text, patterns, longer, present).Run();
    return;
  }
  static thread_local BigramScan scan;
  scan.Run(text, patterns, longer, present);
}

}  // namespace sigspam
