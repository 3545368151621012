#include "analysis/html_markup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/text_primitives.h"

namespace sigspam {

void RemoveMarkupBlocks(std::string* text, std::string_view open, std::string_view close) {
  // After a block is deleted the search for the next opening marker starts
  // again from the beginning. No marker starts entirely before the deleted
  // block (the deleted one was the first), so the first candidate is one
  // that runs into the join: fewer than open.size() bytes before it.
  size_t searchFrom = 0;
  for (;;) {
    const size_t start = FindBytes(*text, open, searchFrom);
    if (start == std::string::npos) return;
    const size_t end = FindBytes(*text, close, start + open.size());
    if (end == std::string::npos) return;
    const size_t length = end + close.size() - start;
    if (length == 0) return;  // nothing deleted: the text stays as it is
    text->erase(start, length);
    searchFrom = (open.empty() || start < open.size()) ? 0 : start - open.size() + 1;
  }
}

namespace {

constexpr size_t kPairs = std::size(kMarkupBlocks);
static_assert(kPairs == 4);

bool StartsWithMarker(const char* data, size_t n, size_t at, std::string_view marker) {
  return n - at >= marker.size() && std::memcmp(data + at, marker.data(), marker.size()) == 0;
}

// Where the opening markers are, kept up to date through the deletions, so
// that finding the next one never scans the whole text again. A marker
// that a deletion cuts is gone; a new one can only form across a join (the
// place where a deletion made two bytes neighbours), and is looked for
// there.
class MarkerMap {
 public:
  // Records the opening markers of `text`, forgetting any earlier text.
  void Scan(const std::string& text) {
    for (auto& positions : positions_) positions.clear();
    joins_.clear();
    const char* data = text.data();
    const size_t n = text.size();
    auto note = [&](size_t at) {
      for (size_t k = 0; k < kPairs; ++k) {
        if (StartsWithMarker(data, n, at, kMarkupBlocks[k].open)) positions_[k].push_back(at);
      }
    };
    size_t i = 0;
#if defined(__SSE2__)
    // Candidates: a "<" followed by the second byte of one of the markers.
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i second0 = _mm_set1_epi8(kMarkupBlocks[0].open[1]);
    const __m128i second1 = _mm_set1_epi8(kMarkupBlocks[1].open[1]);
    const __m128i second2 = _mm_set1_epi8(kMarkupBlocks[2].open[1]);
    const __m128i second3 = _mm_set1_epi8(kMarkupBlocks[3].open[1]);
    for (; i + 17 <= n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
      const __m128i second =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, second0), _mm_cmpeq_epi8(b, second1)),
                       _mm_or_si128(_mm_cmpeq_epi8(b, second2), _mm_cmpeq_epi8(b, second3)));
      unsigned mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lt), second)));
      while (mask != 0) {
        note(i + static_cast<size_t>(__builtin_ctz(mask)));
        mask &= mask - 1;
      }
    }
#endif
    for (; i < n; ++i) {
      if (data[i] == '<') note(i);
    }
  }

  bool Empty() const {
    for (const auto& positions : positions_) {
      if (!positions.empty()) return false;
    }
    return true;
  }

  // The first occurrence of opening marker k in the text, or npos.
  size_t Find(const std::string& text, size_t k) const {
    const std::string_view marker = kMarkupBlocks[k].open;
    size_t best = positions_[k].empty() ? std::string::npos : positions_[k].front();
    const size_t reach = marker.size() - 1;
    for (size_t join : joins_) {
      const size_t from = join >= reach ? join - reach : 0;
      const size_t to = std::min(text.size(), join + reach);
      if (to <= from || from >= best) continue;
      const size_t at = FindBytes(std::string_view(text).substr(from, to - from), marker);
      if (at != std::string_view::npos) best = std::min(best, from + at);
    }
    return best;
  }

  // Follows the deletion of text[start, stop).
  void Delete(size_t start, size_t stop) {
    const size_t removed = stop - start;
    for (size_t k = 0; k < kPairs; ++k) {
      const size_t length = kMarkupBlocks[k].open.size();
      size_t kept = 0;
      for (size_t at : positions_[k]) {
        if (at + length <= start) positions_[k][kept++] = at;
        if (at >= stop) positions_[k][kept++] = at - removed;
      }
      positions_[k].resize(kept);
    }
    // Joins inside the deleted stretch or at its ends merge into the new one.
    size_t kept = 0;
    for (size_t join : joins_) {
      if (join < start) joins_[kept++] = join;
      if (join > stop) joins_[kept++] = join - removed;
    }
    joins_.resize(kept);
    joins_.push_back(start);
  }

 private:
  std::array<std::vector<size_t>, kPairs> positions_;  // ascending
  std::vector<size_t> joins_;
};

}  // namespace

void RemoveAllMarkupBlocks(std::string* text) {
  // Kept per thread, so that its lists allocate only while they grow.
  static thread_local MarkerMap markers;
  markers.Scan(*text);
  // A pass changes the text only by deleting a block: without any opening
  // marker, none can.
  if (markers.Empty()) return;
  for (size_t k = 0; k < kPairs; ++k) {
    const MarkupBlock& block = kMarkupBlocks[k];
    for (;;) {
      const size_t start = markers.Find(*text, k);
      if (start == std::string::npos) break;
      const size_t end = FindBytes(*text, block.close, start + block.open.size());
      if (end == std::string::npos) break;
      const size_t stop = end + block.close.size();
      text->erase(start, stop - start);
      markers.Delete(start, stop);
    }
  }
}

}  // namespace sigspam
