// Reads the fields of a header block in place: names and raw values are
// views into the message, nothing is copied or unfolded.
//
// A block ends at its first empty line (the content starts after it), at a
// line that is no header field (the content starts with that line), or at
// the end of the text.
#ifndef SIGSPAM_ANALYSIS_MIME_HEADER_BLOCK_H_
#define SIGSPAM_ANALYSIS_MIME_HEADER_BLOCK_H_

#include <cstddef>
#include <string_view>

namespace sigspam {

struct HeaderField {
  std::string_view name;      // without the colon and trailing blanks
  std::string_view rawValue;  // after the colon, folded lines included, line end excluded
};

class HeaderBlockReader {
 public:
  // Reads the block that starts at offset `start` of `text`.
  HeaderBlockReader(std::string_view text, size_t start) : text_(text), pos_(start) {}

  // The next field, or false at the end of the block.
  bool Next(HeaderField* field);

  // Where the content after the block starts; valid once Next returned
  // false.
  size_t contentStart() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_;
  bool done_ = false;
};

// The unfolded form of a raw header value: leading and trailing white space
// cut, CR and LF bytes removed (the blanks that fold a line stay).
std::string_view UnfoldHeaderValue(std::string_view raw, std::string* scratch);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_HEADER_BLOCK_H_
