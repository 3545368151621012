// Byte-string primitives of the normaliser. Every byte is one character
// (Windows-1252); only "A" to "Z" are case-folded. All of them work in place
// on the caller's string, keep no state and may run on any thread.
#ifndef SIGSPAM_ANALYSIS_TEXT_PRIMITIVES_H_
#define SIGSPAM_ANALYSIS_TEXT_PRIMITIVES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace sigspam {

// "A" to "Z" become "a" to "z"; every other byte stays.
void ToLowerAscii(std::string* s);

// Replaces occurrences of `from` by `to` from left to right without
// rescanning: after a replacement the search resumes right after the
// inserted text, so an occurrence that a replacement forms across its own
// left edge is not found in the same call. An empty `from` changes nothing.
// Returns true when at least one occurrence was replaced.
bool ReplaceAll(std::string* s, std::string_view from, std::string_view to);

// Drops every byte of `s` that occurs in `set`.
void RemoveCharacters(std::string* s, std::string_view set);

// Position of the first occurrence of `needle` in `haystack` at or after
// `from`, or std::string_view::npos. An empty needle is found at `from`.
size_t FindBytes(std::string_view haystack, std::string_view needle, size_t from = 0);

// The lower-case form of one byte.
inline char LowerAsciiByte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_TEXT_PRIMITIVES_H_
