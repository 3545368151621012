// How alike two normalised texts are, for grouping spam samples into
// campaigns and for measuring how close an unseen message is to what was
// learned.
//
// A text is described by its set of 8-byte shingles (every run of 8
// consecutive bytes). The resemblance of two texts is the Jaccard index of
// their shingle sets: the shared shingles over all distinct shingles of
// either. Comparing every pair exactly costs too much for thousands of
// samples, so each text also gets a MinHash sketch: for each of
// kSketchSize hash functions the smallest hash over its shingles. Two
// sketches agree in a position with a probability equal to the Jaccard
// index, and sketches that agree on a whole band of positions are the
// candidate pairs (locality-sensitive hashing).
#ifndef SIGSPAM_SERVER_ADMIN_TEXT_SIMILARITY_H_
#define SIGSPAM_SERVER_ADMIN_TEXT_SIMILARITY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sigspam::server {

inline constexpr size_t kShingleLength = 8;
inline constexpr size_t kSketchSize = 64;

// The distinct 8-byte shingles of a text, sorted. Each shingle is its 8
// bytes read as one number, so two shingles are equal exactly when their
// texts are. A text shorter than 8 bytes has none.
std::vector<uint64_t> Shingles(std::string_view text);

// Jaccard index of two sorted shingle sets; 0 when both are empty.
double Jaccard(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

using Sketch = std::array<uint64_t, kSketchSize>;

// The MinHash sketch of a shingle set (all positions at the maximum value
// for an empty set).
Sketch MinHashSketch(const std::vector<uint64_t>& shingles);

// Share of positions in which two sketches agree: an estimate of the
// Jaccard index of their sets.
double EstimatedJaccard(const Sketch& a, const Sketch& b);

// Groups texts whose estimated Jaccard index reaches `threshold`, directly
// or through a chain of such pairs. Returns the groups of two or more
// (indexes into `sketches`, ascending; groups ordered by their first
// member); a text alike to no other belongs to none. Candidate pairs come
// from the sketches' bands, so the cost grows with the number of alike
// pairs rather than with the square of the number of texts.
std::vector<std::vector<size_t>> GroupAlikeTexts(const std::vector<Sketch>& sketches,
                                                 double threshold);

// For each text of `queries`, the highest Jaccard index with any text of
// `references` (exact, through an index from shingle to the references
// that hold it), and the index of that reference (or SIZE_MAX when none
// shares a shingle).
struct NearestText {
  double jaccard = 0;
  size_t reference = SIZE_MAX;
};
std::vector<NearestText> NearestTexts(const std::vector<std::vector<uint64_t>>& queries,
                                      const std::vector<std::vector<uint64_t>>& references);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_TEXT_SIMILARITY_H_
