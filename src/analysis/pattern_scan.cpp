#include "analysis/pattern_scan.h"

#include <algorithm>
#include <cstring>

#include "analysis/text_primitives.h"

namespace sigspam {
namespace {

// Patterns per pass of the vector scan: more would make its candidates
// too frequent.
constexpr size_t kGroupSize = 16;

// Up to this many patterns, passes of the vector scan cost less than one
// pass of the prefix-hash scan.
constexpr size_t kMaxVectorPatterns = 64;

// Up to this many patterns, short stretches are searched pattern by pattern.
constexpr size_t kFewForDirectSearch = 8;

bool MatchesAt(std::string_view text, size_t at, std::string_view pattern) {
  return text.size() - at >= pattern.size() &&
         std::memcmp(text.data() + at, pattern.data(), pattern.size()) == 0;
}

}  // namespace

uint16_t PatternSet::Hash(const char* p, int width) {
  uint32_t v = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16;
  if (width == 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
  return static_cast<uint16_t>((v * 0x9E3779B1u) >> 16);
}

void PatternSet::Assign(const std::vector<std::string_view>& patterns) {
  for (int width = 0; width < 2; ++width) {
    for (const Key& key : keys_[width]) bits_[width][key.first >> 6] = 0;
    keys_[width].clear();
  }
  patterns_ = patterns;
  longest_ = 0;
  short_.clear();
  bucketed_.clear();
  for (uint32_t k = 0; k < patterns_.size(); ++k) {
    const std::string_view p = patterns_[k];
    longest_ = std::max(longest_, p.size());
    if (p.size() < 3) {
      short_.push_back(k);
      continue;
    }
    bucketed_.push_back(k);
  }
  hashed_ = false;
  useVectors_ = bucketed_.size() > 1 && bucketed_.size() <= kMaxVectorPatterns;
  tables_.clear();
  if (useVectors_) {
    tables_.resize((bucketed_.size() + kGroupSize - 1) / kGroupSize);
    for (size_t b = 0; b < bucketed_.size(); ++b) {
      PrefixTables& tables = tables_[b / kGroupSize];
      const std::string_view p = patterns_[bucketed_[b]];
      const uint8_t bit = static_cast<uint8_t>(1u << (b % 8));
      for (int j = 0; j < 3; ++j) {
        const unsigned char c = static_cast<unsigned char>(p[j]);
        tables.nibbles[2 * j][c & 15] |= bit;
        tables.nibbles[2 * j + 1][c >> 4] |= bit;
      }
    }
  }
}

void PatternSet::BuildHashes() const {
  for (uint32_t k : bucketed_) {
    const std::string_view p = patterns_[k];
    const int width = p.size() >= 4 ? 1 : 0;
    const uint16_t hash = Hash(p.data(), width);
    keys_[width].push_back({hash, k});
    bits_[width][hash >> 6] |= uint64_t{1} << (hash & 63);
  }
  for (auto& keys : keys_) std::sort(keys.begin(), keys.end());
  hashed_ = true;
}

bool PatternSet::PreferWholeText(size_t stretches, size_t textSize) const {
  // Per stretch, a direct search per pattern (a library call each) or a
  // hash lookup per position; the whole text costs about a byte's worth of
  // work per position and pass.
  const size_t perStretch = bucketed_.size() <= kFewForDirectSearch
                                ? 64 * (bucketed_.size() + short_.size())
                                : longest_ + 16 * short_.size();
  return stretches * perStretch >= textSize;
}

void PatternSet::MarkPresent(std::string_view text, std::vector<char>* present) const {
  // A single long pattern is found fastest on its own, a few at once by the
  // vector scan, many by their prefix hashes.
  if (bucketed_.size() == 1 || (useVectors_ && VectorWidth() != 0)) {
    for (uint32_t k : short_) {
      if (FindBytes(text, patterns_[k]) != std::string_view::npos) (*present)[k] = 1;
    }
    if (bucketed_.size() == 1) {
      const uint32_t k = bucketed_[0];
      if (FindBytes(text, patterns_[k]) != std::string_view::npos) (*present)[k] = 1;
    } else {
      for (size_t group = 0; group < tables_.size(); ++group) MarkWithVectors(text, group, present);
    }
    return;
  }
  MarkStartingIn(text, 0, text.size(), present);
}

void PatternSet::MarkStartingIn(std::string_view text, size_t from, size_t to,
                                std::vector<char>* present) const {
  to = std::min(to, text.size());
  if (from >= to) return;
  for (uint32_t k : short_) {
    if ((*present)[k]) continue;
    const std::string_view p = patterns_[k];
    const size_t end = std::min(text.size(), to - 1 + p.size());
    if (FindBytes(text.substr(0, end), p, from) != std::string_view::npos) (*present)[k] = 1;
  }
  if (bucketed_.size() <= kFewForDirectSearch) {
    // A handful of patterns: a direct search each beats preparing hashes.
    for (uint32_t k : bucketed_) {
      if ((*present)[k]) continue;
      const std::string_view p = patterns_[k];
      const size_t end = std::min(text.size(), to - 1 + p.size());
      if (FindBytes(text.substr(0, end), p, from) != std::string_view::npos) (*present)[k] = 1;
    }
    return;
  }
  if (!hashed_) BuildHashes();
  const char* data = text.data();
  for (size_t i = from; i < to && i + 3 <= text.size(); ++i) {
    for (int width = 0; width < 2; ++width) {
      if (keys_[width].empty() || (width == 1 && i + 4 > text.size())) continue;
      const uint16_t hash = Hash(data + i, width);
      if ((bits_[width][hash >> 6] >> (hash & 63) & 1) == 0) continue;
      auto it = std::lower_bound(keys_[width].begin(), keys_[width].end(), Key{hash, 0});
      for (; it != keys_[width].end() && it->first == hash; ++it) {
        if (!(*present)[it->second] && MatchesAt(text, i, patterns_[it->second])) {
          (*present)[it->second] = 1;
        }
      }
    }
  }
}

// The vector scan: each pattern is put in one of eight buckets; at a
// candidate position, each of the first three bytes' low and high nibbles
// must select the bucket. Candidates are then compared in full.
void PatternSet::MarkWithVectors(std::string_view text, size_t group,
                                 std::vector<char>* present) const {
  const size_t first = group * kGroupSize;
  const size_t last = std::min(bucketed_.size(), first + kGroupSize);
  const PrefixTables& tables = tables_[group];
  size_t remaining = 0;
  for (size_t b = first; b < last; ++b) remaining += (*present)[bucketed_[b]] ? 0 : 1;
  const size_t width = VectorWidth();
  auto check = [&](size_t at, unsigned buckets) {
    for (size_t b = first; b < last; ++b) {
      if (!(buckets >> (b % 8) & 1)) continue;
      const uint32_t k = bucketed_[b];
      if (!(*present)[k] && MatchesAt(text, at, patterns_[k])) {
        (*present)[k] = 1;
        --remaining;
      }
    }
  };
  // Scans data[0, n) for candidates at positions offset + i; returns where
  // the whole blocks ended.
  auto scan = [&](const char* data, size_t n, size_t offset) {
    size_t i = 0;
    while (remaining > 0) {
      uint64_t mask;
      alignas(32) uint8_t buckets[32];
      i = NextCandidateBlock(tables, data, i, n, &mask, buckets);
      if (mask == 0) break;
      while (mask != 0 && remaining > 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(mask));
        if (offset + i + bit + 2 < text.size()) check(offset + i + bit, buckets[bit]);
        mask &= mask - 1;
      }
      i += width;
    }
    return i;
  };
  const size_t n = text.size();
  const size_t i = scan(text.data(), n, 0);
  if (i + 2 < n && remaining > 0) {
    // The last positions, from a copy padded with NUL bytes (candidates
    // are compared against the real text, so the padding finds nothing).
    alignas(32) char tail[96] = {};
    std::memcpy(tail, text.data() + i, n - i);
    scan(tail, n - i + width, i);
  }
}

}  // namespace sigspam
