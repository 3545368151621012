// The boundaries of the multiparts that are open at a point of a message,
// outermost first, and the test whether a line is one of their delimiter
// or end lines.
//
// A message may open thousands of nested multiparts. With few open, a line
// is compared with each boundary; with many, boundaries are looked up by
// their text, so a test costs the line's length, not the number of levels.
//
// Thread-safety: one object per parse; not shared.
#ifndef SIGSPAM_ANALYSIS_MIME_OPEN_BOUNDARIES_H_
#define SIGSPAM_ANALYSIS_MIME_OPEN_BOUNDARIES_H_

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sigspam {

enum class BoundaryLine { kNone, kDelimiter, kEnd };

class OpenBoundaries {
 public:
  // Forgets every boundary.
  void Clear();

  // Opens a level inside the innermost one.
  void Push(std::string boundary);

  // Closes the innermost level.
  void Pop();

  size_t size() const { return strings_.size(); }
  bool empty() const { return strings_.empty(); }

  // What `line` (a whole line, its line end excluded) is: "--" and the
  // boundary of an open level (a delimiter line), or that and "--" (an end
  // line), white space after it allowed. Where several open levels match,
  // the innermost one decides; its index (0 = outermost) goes to *level.
  BoundaryLine Match(std::string_view line, size_t* level) const;

 private:
  BoundaryLine MatchEach(std::string_view name, size_t* level) const;
  BoundaryLine MatchIndexed(std::string_view name, size_t* level) const;
  int InnermostNamed(std::string_view boundary) const;
  void Index(size_t level);

  // A deque keeps each string where it is while levels come and go, so
  // the index may hold views of them.
  std::deque<std::string> strings_;
  // Built once more levels are open than a comparison with each is worth:
  // the open levels of each boundary text, innermost last.
  bool indexed_ = false;
  std::unordered_map<std::string_view, std::vector<size_t>> levels_;
};

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_OPEN_BOUNDARIES_H_
