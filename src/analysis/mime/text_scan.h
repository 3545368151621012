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

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_TEXT_SCAN_H_
