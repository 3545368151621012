#include "analysis/address_removal.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "analysis/pattern_scan.h"
#include "analysis/text_primitives.h"

namespace sigspam {
namespace {

// The removals asked for by some fields, in order: for each entry the
// entry itself (A), its local part and its domain. Empty texts are left
// out: they remove nothing.
class Removals {
 public:
  void Clear() {
    arena_.clear();
    bounds_.clear();
  }

  void AddField(const char* field) {
    const size_t length = std::strlen(field);
    if (length == 0) return;
    field_.assign(field, length);
    ToLowerAscii(&field_);
    // Entries at ";" and ","; consecutive separators and separators at
    // either end give no entry.
    const char* data = field_.data();
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
      if (i == length || data[i] == ';' || data[i] == ',') {
        if (i > start) AddEntry(std::string_view(data + start, i - start));
        start = i + 1;
      }
    }
  }

  // The removal texts in order; valid until the next AddField.
  const std::vector<std::string_view>& Texts() {
    texts_.clear();
    for (size_t e = 0; e + 1 < bounds_.size(); ++e) {
      const std::string_view whole(arena_.data() + bounds_[e], bounds_[e + 1] - bounds_[e]);
      const size_t at = whole.find('@');
      texts_.push_back(whole);
      if (at != 0) texts_.push_back(whole.substr(0, at));
      if (at != std::string_view::npos && at + 1 < whole.size()) texts_.push_back(whole.substr(at + 1));
    }
    return texts_;
  }

 private:
  void AddEntry(std::string_view raw) {
    // The first "<" ... ">" part goes, then every space.
    size_t lt = raw.find('<');
    size_t gt = lt == std::string_view::npos ? lt : raw.find('>', lt);
    if (gt == std::string_view::npos) lt = gt = raw.size();
    if (bounds_.empty()) bounds_.push_back(0);
    const size_t begin = arena_.size();
    arena_.resize(begin + raw.size());
    char* out = arena_.data() + begin;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (i == lt) {
        i = gt;
        continue;
      }
      *out = raw[i];
      out += raw[i] != ' ' ? 1 : 0;
    }
    arena_.resize(static_cast<size_t>(out - arena_.data()));
    if (arena_.size() == begin) return;  // empty entry
    bounds_.push_back(arena_.size());
  }

  std::string field_;
  std::string arena_;            // the entries, one after another
  std::vector<size_t> bounds_;   // entry e is arena_[bounds_[e], bounds_[e + 1])
  std::vector<std::string_view> texts_;
};

// Up to this many texts, duplicates are found by comparing every pair.
constexpr size_t kFewTexts = 16;

// Above this many (join, text) pairs to look at after a removal, a fresh
// scan of the whole text is cheaper.
constexpr size_t kMaxJoinChecks = 256;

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

// Scratch space of ApplyRemovals, kept per thread between calls.
struct ScanState {
  std::vector<size_t> order;
  std::vector<size_t> slot;
  std::vector<std::string_view> distinct;
  std::vector<char> present;
  std::vector<size_t> joins;
};

// Applies the removals in order, each as a whole-text removal without
// rescanning. One scan tells which removal texts may occur; the others are
// skipped. A removal changes the text only at its joins, so afterwards a
// text absent before can occur only across one of them, and the removed
// text itself only there.
void ApplyRemovals(std::string* text, const std::vector<std::string_view>& texts) {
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
  // local part); it is looked for once.
  slot.resize(texts.size());
  distinct.clear();
  if (texts.size() <= kFewTexts) {
    for (size_t j = 0; j < texts.size(); ++j) {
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
      if (distinct.empty() || distinct.back() != texts[j]) distinct.push_back(texts[j]);
      slot[j] = distinct.size() - 1;
    }
  }
  FindPresentPatterns(*text, distinct, &present);
  for (size_t k = 0; k < texts.size(); ++k) {
    const size_t removed = slot[k];
    if (!present[removed]) continue;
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

void Apply(std::string* text, std::initializer_list<const char*> fields) {
  static thread_local Removals removals;
  removals.Clear();
  for (const char* field : fields) removals.AddField(field);
  ApplyRemovals(text, removals.Texts());
}

}  // namespace

void RemoveAddressList(std::string* text, const char* field) { Apply(text, {field}); }

void RemoveAddressLists(std::string* text, const char* to, const char* cc, const char* from,
                        const char* replyTo) {
  Apply(text, {to, cc, from, replyTo});
}

}  // namespace sigspam
