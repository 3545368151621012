#include "analysis/automaton_removal.h"

#include "analysis/removal_automaton.h"
#include "analysis/tracked_text.h"

namespace sigspam {
namespace {

// The space of one thread's removals, kept between calls (so that a
// stream of messages does not ask the system for fresh memory each time)
// unless a text was larger than this.
constexpr size_t kKeptTextSize = size_t{4} << 20;

struct Workspace {
  RemovalAutomaton automaton;
  TrackedText tracked;
};

}  // namespace

bool FitsAutomatonRemoval(size_t size) { return size < OrderedBitSet::kNone; }

void RemoveWithAutomaton(std::string* text, const std::vector<std::string_view>& patterns,
                         const std::vector<uint32_t>& order) {
  const size_t size = text->size();
  if (size == 0 || order.empty()) return;
  static thread_local Workspace workspace;
  workspace.automaton.Build(patterns);
  TrackedText& tracked = workspace.tracked;
  tracked.Start(*text, &workspace.automaton);
  for (const uint32_t k : order) {
    tracked.Remove(k, patterns[k].size());
    if (tracked.empty()) break;
  }
  tracked.WriteBack(text);
  if (size > kKeptTextSize || workspace.automaton.StateCount() > kKeptTextSize) {
    workspace = Workspace();
  }
}

}  // namespace sigspam
