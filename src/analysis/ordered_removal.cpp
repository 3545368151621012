#include "analysis/ordered_removal.h"

#include <algorithm>
#include <cstring>

#include "analysis/pattern_scan.h"
#include "analysis/text_primitives.h"

namespace sigspam {
namespace {

// Up to this many texts, duplicates are found by comparing every pair.
constexpr size_t kFewTexts = 16;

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

// Scratch space of RemoveInOrder, kept per thread between calls.
struct ScanState {
  std::vector<size_t> order;
  std::vector<size_t> slot;
  std::vector<std::string_view> distinct;
  PatternSet set;
  std::vector<char> present;
  std::vector<size_t> joins;
};

}  // namespace

// One scan tells which texts may occur; the others are skipped. A removal
// changes the text only at its joins, so afterwards a text absent before
// can occur only across one of them, and the removed text itself only
// there: a look at the stretches around the joins keeps the list exact
// where it says "absent".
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
  PatternSet& set = state.set;
  set.Assign(distinct);
  present.assign(distinct.size(), 0);
  set.MarkPresent(*text, &present);
  for (size_t k = 0; k < texts.size(); ++k) {
    const size_t removed = slot[k];
    if (removed == kNothing || !present[removed]) continue;
    // Once removed, a text occurs again only across a join (nothing is
    // found when an earlier removal already took its occurrences).
    present[removed] = 0;
    if (!RemoveRecordingJoins(text, texts[k], &state.joins)) continue;
    const size_t reach = set.longest() - 1;
    if (set.PreferWholeText(state.joins.size(), text->size())) {
      present.assign(distinct.size(), 0);
      set.MarkPresent(*text, &present);
      continue;
    }
    // An occurrence across a join starts less than `reach` + 1 bytes
    // before it. (Entries already set stay set: a text found once and
    // gone since only costs a search that finds nothing.)
    for (size_t join : state.joins) {
      set.MarkStartingIn(*text, join >= reach ? join - reach : 0, join, &present);
    }
  }
}

}  // namespace sigspam
