/*
 * Keeps the boundary texts of the open multiparts in a deque, innermost last, and tests lines
 * against them. While at most eight levels are open, a line is compared with each boundary from
 * the innermost outward. Pushing a ninth level builds a map from each boundary text to its open
 * levels, which Push and Pop then keep in step. Only Clear returns to comparing with each.
 */
#include "analysis/mime/open_boundaries.h"

#include "analysis/mime/text_scan.h"

namespace sigspam {
namespace {

// Up to this many open levels a line is compared with each boundary.
constexpr size_t kLevelsComparedEach = 8;

}  // namespace

void OpenBoundaries::Clear() {
  strings_.clear();
  levels_.clear();
  indexed_ = false;
}

void OpenBoundaries::Push(std::string boundary) {
  strings_.push_back(std::move(boundary));
  // Once built, the index stays in use after Pops bring the count back to eight or fewer.
  if (!indexed_ && strings_.size() > kLevelsComparedEach) {
    indexed_ = true;
    for (size_t level = 0; level < strings_.size(); ++level) Index(level);
  } else if (indexed_) {
    Index(strings_.size() - 1);
  }
}

void OpenBoundaries::Pop() {
  if (indexed_) {
    // The innermost level is the last one indexed for its text, so pop_back removes exactly it;
    // the caller must not Pop when empty.
    const auto found = levels_.find(strings_.back());
    found->second.pop_back();
    if (found->second.empty()) levels_.erase(found);
  }
  strings_.pop_back();
}

void OpenBoundaries::Index(size_t level) { levels_[strings_[level]].push_back(level); }

BoundaryLine OpenBoundaries::Match(std::string_view line, size_t* level) const {
  if (strings_.empty() || line.size() < 2 || line[0] != '-' || line[1] != '-') {
    return BoundaryLine::kNone;
  }
  while (!line.empty() && IsLinearWhiteSpace(line.back())) line.remove_suffix(1);
  const std::string_view name = line.substr(2);
  return indexed_ ? MatchIndexed(name, level) : MatchEach(name, level);
}

BoundaryLine OpenBoundaries::MatchEach(std::string_view name, size_t* level) const {
  for (size_t i = strings_.size(); i > 0; --i) {
    const std::string& b = strings_[i - 1];
    // At each level the end form is tried first, so boundary "x" and the line "--x--" give kEnd.
    if (name.size() == b.size() + 2 && name.compare(0, b.size(), b) == 0 &&
        name.substr(b.size()) == "--") {
      *level = i - 1;
      return BoundaryLine::kEnd;
    }
    if (name == b) {
      *level = i - 1;
      return BoundaryLine::kDelimiter;
    }
  }
  return BoundaryLine::kNone;
}

int OpenBoundaries::InnermostNamed(std::string_view boundary) const {
  const auto found = levels_.find(boundary);
  return found == levels_.end() ? -1 : static_cast<int>(found->second.back());
}

BoundaryLine OpenBoundaries::MatchIndexed(std::string_view name, size_t* level) const {
  // The name read whole as a delimiter, or without a closing "--" as an
  // end line; the innermost level of the two decides.
  const int delimiter = InnermostNamed(name);
  int end = -1;
  if (name.size() >= 2 && name.substr(name.size() - 2) == "--") {
    end = InnermostNamed(name.substr(0, name.size() - 2));
  }
  if (delimiter < 0 && end < 0) return BoundaryLine::kNone;
  // With "a" open at level 0 and "a--" at level 1, "--a--" gives delimiter 1 and end 0, so
  // kDelimiter at level 1, as MatchEach finds.
  if (end > delimiter) {
    *level = static_cast<size_t>(end);
    return BoundaryLine::kEnd;
  }
  *level = static_cast<size_t>(delimiter);
  return BoundaryLine::kDelimiter;
}

}  // namespace sigspam
