#include "analysis/ordered_removal.h"

#include <algorithm>
#include <cstring>

#include "analysis/pattern_scan.h"
#include "analysis/text_primitives.h"

namespace sigspam {
namespace {

// Up to this many texts, duplicates are found by comparing every pair.
constexpr size_t kFewTexts = 16;

// Above this many (join, text) pairs to look at after a removal, a fresh
// scan of the whole text is cheaper.
constexpr size_t kMaxJoinChecks = 256;

// Slot of a text that removes nothing.
constexpr size_t kNothing = ~size_t{0};

// Removes `pattern` like ReplaceAll(text, pattern, "") and records the
// positions where the result was joined (ascending, no repeats). Returns
// false when nothing was removed.
bool RemoveRecordingJoins(std::string* text, std::string_view pattern, std::vector<size_t>* joins) {
  joins->clear();
  size_t match = FindBytes(*text, pattern);
  if (match == std::string_view::npos) return false;
  char* data = text->data();
  size_t write = match;
  size_t read = match;
  while (match != std::string_view::npos) {
    std::memmove(data + write, data + read, match - read);
    write += match - read;
    if (joins->empty() || joins->back() != write) joins->push_back(write);
    read = match + pattern.size();
    match = FindBytes(*text, pattern, read);
  }
  std::memmove(data + write, data + read, text->size() - read);
  text->resize(write + text->size() - read);
  return true;
}

// Whether `pattern` occurs across one of the joins.
bool OccursAcrossJoins(std::string_view text, std::string_view pattern,
                       const std::vector<size_t>& joins) {
  const size_t reach = pattern.size() - 1;
  for (size_t join : joins) {
    const size_t from = join >= reach ? join - reach : 0;
    const size_t to = std::min(text.size(), join + reach);
    if (to > from && FindBytes(text.substr(from, to - from), pattern) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Scratch space of RemoveInOrder, kept per thread between calls.
struct ScanState {
  std::vector<size_t> order;
  std::vector<size_t> slot;
  std::vector<std::string_view> distinct;
  std::vector<char> present;
  std::vector<size_t> joins;
};

}  // namespace

// One scan tells which texts may occur; the others are skipped. A removal
// changes the text only at its joins, so afterwards a text absent before
// can occur only across one of them, and the removed text itself only
// there.
void RemoveInOrder(std::string* text, const std::vector<std::string_view>& texts) {
  if (texts.empty()) return;
  if (texts.size() == 1) {
    ReplaceAll(text, texts[0], "");
    return;
  }
  static thread_local ScanState state;
  std::vector<size_t>& slot = state.slot;
  std::vector<std::string_view>& distinct = state.distinct;
  std::vector<char>& present = state.present;
  // The same text can stand several times (an entry without "@" is its own
  // local part); it is looked for once. Empty texts remove nothing.
  slot.resize(texts.size());
  distinct.clear();
  if (texts.size() <= kFewTexts) {
    for (size_t j = 0; j < texts.size(); ++j) {
      if (texts[j].empty()) {
        slot[j] = kNothing;
        continue;
      }
      size_t d = 0;
      while (d < distinct.size() && distinct[d] != texts[j]) ++d;
      if (d == distinct.size()) distinct.push_back(texts[j]);
      slot[j] = d;
    }
  } else {
    std::vector<size_t>& order = state.order;
    order.resize(texts.size());
    for (size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return texts[a] < texts[b]; });
    for (size_t j : order) {
      if (texts[j].empty()) {
        slot[j] = kNothing;
        continue;
      }
      if (distinct.empty() || distinct.back() != texts[j]) distinct.push_back(texts[j]);
      slot[j] = distinct.size() - 1;
    }
  }
  if (distinct.empty()) return;
  FindPresentPatterns(*text, distinct, &present);
  for (size_t k = 0; k < texts.size(); ++k) {
    const size_t removed = slot[k];
    if (removed == kNothing || !present[removed]) continue;
    if (!RemoveRecordingJoins(text, texts[k], &state.joins)) {
      present[removed] = 0;  // an earlier removal took its occurrences
      continue;
    }
    if (state.joins.size() * distinct.size() > kMaxJoinChecks) {
      FindPresentPatterns(*text, distinct, &present);
      continue;
    }
    for (size_t d = 0; d < distinct.size(); ++d) {
      if (d == removed || !present[d]) {
        present[d] = OccursAcrossJoins(*text, distinct[d], state.joins) ? 1 : 0;
      }
    }
  }
}
}  // namespace sigspam
