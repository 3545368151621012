#include "analysis/html_markup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/text_primitives.h"

namespace sigspam {

namespace {

// RemoveMarkupBlocks, also keeping `joins` up to date: the positions where
// a deletion made two bytes neighbours (current coordinates).
void RemoveBlocks(std::string* text, std::string_view open, std::string_view close,
                  std::vector<size_t>* joins) {
  if (open.empty()) return;
  // After a block is deleted the search for the next opening marker starts
  // again from the beginning. No marker starts entirely before the deleted
  // block (the deleted one was the first), so the first candidate is one
  // that runs into the join: at most open.size() - 1 bytes before it.
  size_t searchFrom = 0;
  for (;;) {
    const size_t start = FindBytes(*text, open, searchFrom);
    if (start == std::string::npos) return;
    const size_t end = FindBytes(*text, close, start + open.size());
    if (end == std::string::npos) return;
    const size_t stop = end + close.size();
    text->erase(start, stop - start);
    if (joins != nullptr) {
      // Joins inside the deleted stretch merge into the new one.
      size_t kept = 0;
      for (size_t join : *joins) {
        if (join < start) (*joins)[kept++] = join;
        if (join > stop) (*joins)[kept++] = join - (stop - start);
      }
      joins->resize(kept);
      joins->push_back(start);
    }
    searchFrom = start >= open.size() - 1 ? start - (open.size() - 1) : 0;
  }
}

bool StartsWithMarker(const char* data, size_t n, size_t at, std::string_view marker) {
  return n - at >= marker.size() && std::memcmp(data + at, marker.data(), marker.size()) == 0;
}

// Bit k is set when kMarkupBlocks[k].open occurs in the text.
unsigned OpeningMarkersPresent(const std::string& text) {
  static_assert(std::size(kMarkupBlocks) == 4);
  constexpr unsigned kAll = 0xF;
  const char* data = text.data();
  const size_t n = text.size();
  unsigned present = 0;
  auto note = [&](size_t at) {
    for (unsigned k = 0; k < 4; ++k) {
      if (StartsWithMarker(data, n, at, kMarkupBlocks[k].open)) present |= 1u << k;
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
  for (; i + 17 <= n && present != kAll; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i second =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, second0), _mm_cmpeq_epi8(b, second1)),
                     _mm_or_si128(_mm_cmpeq_epi8(b, second2), _mm_cmpeq_epi8(b, second3)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lt), second)));
    while (mask != 0) {
      note(i + static_cast<size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n && present != kAll; ++i) {
    if (data[i] == '<') note(i);
  }
  return present;
}

// Whether `marker` occurs across one of the joins.
bool OccursAcrossJoins(const std::string& text, std::string_view marker,
                       const std::vector<size_t>& joins) {
  for (size_t join : joins) {
    const size_t from = join >= marker.size() - 1 ? join - (marker.size() - 1) : 0;
    const size_t to = std::min(text.size(), join + marker.size() - 1);
    if (to > from && FindBytes(std::string_view(text).substr(from, to - from), marker) !=
                         std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

void RemoveMarkupBlocks(std::string* text, std::string_view open, std::string_view close) {
  RemoveBlocks(text, open, close, nullptr);
}

void RemoveAllMarkupBlocks(std::string* text) {
  const unsigned present = OpeningMarkersPresent(*text);
  if (present == 0) return;
  // A pass changes the text only by deleting a block. A marker absent from
  // the text as it came can occur later only across a join that a deletion
  // made: when it does not, its pass would find nothing.
  std::vector<size_t> joins;
  for (unsigned k = 0; k < std::size(kMarkupBlocks); ++k) {
    const MarkupBlock& block = kMarkupBlocks[k];
    if (!(present >> k & 1) && !OccursAcrossJoins(*text, block.open, joins)) continue;
    RemoveBlocks(text, block.open, block.close, &joins);
  }
}

}  // namespace sigspam
