// Small byte-text helpers shared by the MIME decomposer's scanners.
#ifndef SIGSPAM_ANALYSIS_MIME_TEXT_SCAN_H_
#define SIGSPAM_ANALYSIS_MIME_TEXT_SCAN_H_

#include <cstring>
#include <string_view>

namespace sigspam {

// Linear white space of a header: blank, tab and the line-end bytes.
inline bool IsLinearWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

inline bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

inline std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsLinearWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsLinearWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

inline bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Finds a needle in one text from positions that never move back, each
// search answered from the previous one when that one already looked past
// the new start: a scan that would restart at every candidate opening of a
// hostile text ("=?" without "?=", "<" without ">") reads it once.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  // The first occurrence at or after `from`, or npos.
  size_t From(size_t from) {
    if (searchedFrom_ != std::string_view::npos && searchedFrom_ <= from &&
        (found_ == std::string_view::npos || found_ >= from)) {
      return found_;
    }
    searchedFrom_ = from;
    found_ = text_.find(needle_, from);
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  size_t searchedFrom_ = std::string_view::npos;
  size_t found_ = std::string_view::npos;
};

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_TEXT_SCAN_H_
