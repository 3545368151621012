/*
 * Computes the shingle sets, Jaccard indexes and MinHash sketches of normalised texts, and uses
 * them in two ways. GroupAlikeTexts finds candidate pairs by banding the sketches, then joins the
 * pairs whose estimate reaches a threshold in a disjoint-set forest. NearestTexts finds, for each
 * query, the exact best-matching reference through an inverted index of shingles. Jaccard and
 * NearestTexts count correctly only when the shingle sets are sorted and distinct, as Shingles
 * returns them.
 */
#include "server/admin/text_similarity.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace sigspam::server {
namespace {

// Positions per band: with 32 bands of 2, pairs at a Jaccard index of 0.3
// become candidates with a probability of about 95 %.
constexpr size_t kBandRows = 2;

// A strong 64-bit mixer (splitmix64's finaliser): turns one shingle and a
// per-position seed into independent-looking hashes.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Union-find over the indexes 0 to n-1. Find halves the path as it goes, pointing each visited
// node at its grandparent. Join makes the smaller root the parent, so every set's root is its
// smallest member.
class DisjointSets {
 public:
  explicit DisjointSets(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
  size_t Find(size_t x) {
    while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
    return x;
  }
  void Join(size_t a, size_t b) {
    a = Find(a), b = Find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<size_t> parent_;
};

}  // namespace

// A 9-byte text gives 2 shingles, starting at bytes 0 and 1. Sorting and removing duplicates turn
// the list into the set that the merge in Jaccard expects.
std::vector<uint64_t> Shingles(std::string_view text) {
  std::vector<uint64_t> shingles;
  if (text.size() < kShingleLength) return shingles;
  shingles.reserve(text.size() - kShingleLength + 1);
  for (size_t i = 0; i + kShingleLength <= text.size(); ++i) {
    uint64_t value;
    std::memcpy(&value, text.data() + i, sizeof value);
    shingles.push_back(value);
  }
  std::sort(shingles.begin(), shingles.end());
  shingles.erase(std::unique(shingles.begin(), shingles.end()), shingles.end());
  return shingles;
}

// Walks both sorted sets at once and counts the shared values. For example, {1,2,3} and {2,3,4}
// share 2 of 4 distinct values, giving 0.5.
double Jaccard(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  size_t shared = 0;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  const size_t all = a.size() + b.size() - shared;
  return all == 0 ? 0 : static_cast<double>(shared) / static_cast<double>(all);
}

Sketch MinHashSketch(const std::vector<uint64_t>& shingles) {
  Sketch sketch;
  sketch.fill(UINT64_MAX);
  for (uint64_t shingle : shingles) {
    // The shingle is mixed once, and then each seeded copy is mixed again, so each position gets
    // its own hash of the same shingle and keeps the smallest it has seen.
    const uint64_t base = Mix(shingle);
    for (size_t k = 0; k < kSketchSize; ++k) {
      // Each position hashes the shingle with its own seed.
      sketch[k] = std::min(sketch[k], Mix(base ^ (0x9e3779b97f4a7c15ULL * (k + 1))));
    }
  }
  return sketch;
}

double EstimatedJaccard(const Sketch& a, const Sketch& b) {
  size_t equal = 0;
  // Positions still at the maximum value count as no agreement, so two texts without shingles
  // estimate 0, not 1. Results come in steps of 1/64: 13 equal positions give 0.203, which reaches
  // a threshold of 0.2, while 12 give 0.1875, which does not.
  for (size_t k = 0; k < kSketchSize; ++k) equal += a[k] == b[k] && a[k] != UINT64_MAX;
  return static_cast<double>(equal) / kSketchSize;
}

std::vector<std::vector<size_t>> GroupAlikeTexts(const std::vector<Sketch>& sketches,
                                                 double threshold) {
  DisjointSets sets(sketches.size());
  // There are 32 bands of 2 positions, and texts whose two values in a band are equal land in one
  // bucket. The band number seeds the key. A key collision only costs an extra comparison, because
  // a pair is joined only when its full estimate reaches the threshold.
  for (size_t band = 0; band < kSketchSize / kBandRows; ++band) {
    std::unordered_map<uint64_t, std::vector<size_t>> buckets;
    for (size_t i = 0; i < sketches.size(); ++i) {
      if (sketches[i][0] == UINT64_MAX) continue;  // no shingles: alike to nothing
      uint64_t key = band;
      for (size_t r = 0; r < kBandRows; ++r) key = Mix(key ^ sketches[i][band * kBandRows + r]);
      buckets[key].push_back(i);
    }
    for (const auto& [key, texts] : buckets) {
      for (size_t x = 0; x < texts.size(); ++x) {
        for (size_t y = x + 1; y < texts.size(); ++y) {
          // Skips pairs already joined through some chain, which saves computing the estimate.
          if (sets.Find(texts[x]) == sets.Find(texts[y])) continue;
          if (EstimatedJaccard(sketches[texts[x]], sketches[texts[y]]) >= threshold)
            sets.Join(texts[x], texts[y]);
        }
      }
    }
  }
  // Each root is its group's smallest member and i rises, so groups come out ordered by their
  // first member, with members ascending. Single texts are dropped.
  std::vector<std::vector<size_t>> byRoot(sketches.size());
  for (size_t i = 0; i < sketches.size(); ++i) byRoot[sets.Find(i)].push_back(i);
  std::vector<std::vector<size_t>> groups;
  for (std::vector<size_t>& group : byRoot) {
    if (group.size() >= 2) groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<NearestText> NearestTexts(const std::vector<std::vector<uint64_t>>& queries,
                                      const std::vector<std::vector<uint64_t>>& references) {
  // (shingle, reference) pairs, sorted: the postings of each shingle.
  std::vector<std::pair<uint64_t, uint32_t>> postings;
  for (size_t r = 0; r < references.size(); ++r) {
    for (uint64_t shingle : references[r]) postings.emplace_back(shingle, static_cast<uint32_t>(r));
  }
  std::sort(postings.begin(), postings.end());
  std::vector<NearestText> nearest(queries.size());
  std::vector<uint32_t> shared(references.size());
  for (size_t q = 0; q < queries.size(); ++q) {
    std::fill(shared.begin(), shared.end(), 0);
    for (uint64_t shingle : queries[q]) {
      // Postings are sorted by shingle and then by reference, so searching for (shingle, 0) lands
      // on the first posting of that shingle.
      auto it = std::lower_bound(postings.begin(), postings.end(), std::make_pair(shingle, 0u));
      for (; it != postings.end() && it->first == shingle; ++it) ++shared[it->second];
    }
    for (size_t r = 0; r < references.size(); ++r) {
      if (shared[r] == 0) continue;
      const double jaccard =
          static_cast<double>(shared[r]) /
          static_cast<double>(queries[q].size() + references[r].size() - shared[r]);
      // The strict comparison keeps the lowest-indexed reference on ties. References that share
      // nothing are skipped, so a query with no shared shingle keeps jaccard 0 and reference
      // SIZE_MAX.
      if (jaccard > nearest[q].jaccard) nearest[q] = {jaccard, r};
    }
  }
  return nearest;
}

}  // namespace sigspam::server
