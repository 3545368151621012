#include "analysis/ordered_removal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "analysis/automaton_removal.h"
#include "analysis/pattern_scan.h"
#include "analysis/text_primitives.h"

namespace sigspam {
namespace {

// Up to this many texts, duplicates are found by comparing every pair, and
// the passes are made one by one: there are few, each of them linear.
constexpr size_t kFewTexts = 16;

// Slot of a text that removes nothing.
constexpr size_t kNothing = ~size_t{0};

// Rough costs, in nanoseconds, of the two ways (measured on the hostile
// shapes: thousands of short addresses recurring in the text). They only
// choose the faster way; the result is the same either way.
//
// The automaton removal: building the automaton, per byte of the distinct
// texts; reading the text and keeping its states, per byte; and per
// removal asked for.
constexpr double kBuildNsPerTextsByte = 12;
constexpr double kReadNsPerByte = 10;
constexpr double kAutomatonNsPerRemoval = 50;
// A removal pass over the whole text (a vector search and a move), per
// byte and per pass: a lower bound, as it leaves out the looks for the
// texts around its joins.
constexpr double kPassNsPerByte = 0.1;
constexpr double kPassNs = 1000;
// A presence scan of the whole text, per byte, for a few texts (vector
// scan) and for many (prefix hashes: about what the automaton's reading
// costs).
constexpr size_t kManyTexts = 64;
constexpr double kFewScanNsPerByte = 0.5;
constexpr double kManyScanNsPerByte = 12;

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
  std::vector<uint32_t> remaining;
};

// Gives each text its slot in `distinct` (the same text can stand several
// times: an entry without "@" is its own local part), kNothing for an
// empty text, which removes nothing.
void AssignSlots(const std::vector<std::string_view>& texts, ScanState* state) {
  std::vector<size_t>& slot = state->slot;
  std::vector<std::string_view>& distinct = state->distinct;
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
    return;
  }
  std::vector<size_t>& order = state->order;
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

constexpr double kNever = std::numeric_limits<double>::infinity();

// What the automaton removal would cost for `removals` removals of the
// distinct texts on a text of `size` bytes; kNever when it does not take
// them.
double AutomatonNs(size_t size, const std::vector<std::string_view>& distinct, size_t removals) {
  size_t total = 0;
  for (std::string_view t : distinct) total += t.size();
  if (!FitsAutomatonRemoval(size) || !FitsAutomatonRemoval(total)) return kNever;
  return kBuildNsPerTextsByte * static_cast<double>(total) +
         kReadNsPerByte * static_cast<double>(size) +
         kAutomatonNsPerRemoval * static_cast<double>(removals);
}

double PassNs(size_t size) { return kPassNs + kPassNsPerByte * static_cast<double>(size); }

double ScanNs(size_t size, size_t texts) {
  return (texts > kManyTexts ? kManyScanNsPerByte : kFewScanNsPerByte) * static_cast<double>(size);
}

// The removals from texts[first] on, through the automaton.
void FinishWithAutomaton(std::string* text, size_t first, ScanState* state) {
  std::vector<uint32_t>& remaining = state->remaining;
  remaining.clear();
  for (size_t k = first; k < state->slot.size(); ++k) {
    if (state->slot[k] != kNothing) remaining.push_back(static_cast<uint32_t>(state->slot[k]));
  }
  RemoveWithAutomaton(text, state->distinct, remaining);
}

}  // namespace

// One scan tells which texts may occur; the others are skipped. A removal
// changes the text only at its joins, so afterwards a text absent before
// can occur only across one of them, and the removed text itself only
// there: a look at the stretches around the joins keeps the list exact
// where it says "absent".
//
// Each removal pass costs the whole text, so when many texts occur the
// automaton removal, whose passes cost what they remove, takes over: at
// once when its cost is below that of the first scan alone (many texts on
// a text much larger than they are) or below that of the passes for the
// texts found, else as soon as the passes made so far have cost as much
// as it would (so that a wrong guess costs at most about twice the better
// of the two).
void RemoveInOrder(std::string* text, const std::vector<std::string_view>& texts) {
  if (texts.empty()) return;
  if (texts.size() == 1) {
    ReplaceAll(text, texts[0], "");
    return;
  }
  static thread_local ScanState state;
  AssignSlots(texts, &state);
  const std::vector<size_t>& slot = state.slot;
  const std::vector<std::string_view>& distinct = state.distinct;
  std::vector<char>& present = state.present;
  if (distinct.empty()) return;
  const size_t removals =
      texts.size() - static_cast<size_t>(std::count(slot.begin(), slot.end(), kNothing));
  const double automatonNs =
      texts.size() > kFewTexts ? AutomatonNs(text->size(), distinct, removals) : kNever;
  if (automatonNs <= ScanNs(text->size(), distinct.size())) {
    FinishWithAutomaton(text, 0, &state);
    return;
  }
  PatternSet& set = state.set;
  set.Assign(distinct);
  present.assign(distinct.size(), 0);
  set.MarkPresent(*text, &present);
  const size_t found = static_cast<size_t>(std::count(present.begin(), present.end(), 1));
  if (static_cast<double>(found) * PassNs(text->size()) > automatonNs) {
    FinishWithAutomaton(text, 0, &state);
    return;
  }
  // What the passes cost depends on the texts (short ones are searched
  // one by one around each join) more than a rough figure can tell, so
  // their actual time is what is weighed.
  using Clock = std::chrono::steady_clock;
  const bool weighed = automatonNs != kNever;
  const Clock::time_point passesStart = weighed ? Clock::now() : Clock::time_point();
  for (size_t k = 0; k < texts.size(); ++k) {
    const size_t removed = slot[k];
    if (removed == kNothing || !present[removed]) continue;
    if (weighed && std::chrono::duration<double, std::nano>(Clock::now() - passesStart).count() >
                       automatonNs) {
      FinishWithAutomaton(text, k, &state);
      return;
    }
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
