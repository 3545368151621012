// Reads the fields of a header block in place: names and raw values are
// views into the message, nothing is copied or unfolded.
//
// A block ends at its first empty line (the content starts after it) or at
// the end of the text. A line that is no header field (no colon after its
// name, say a filter's stamp "X-Stamp No - 6") is skipped as part of the
// block when an empty line still follows before the block's end, as mail
// readers do; otherwise the block ends there and the content starts with
// that line, so text without its empty line is not lost. A block whose
// very first line is no field has no fields: the content starts at once
// (a text that is no message at all is all content).
#ifndef SIGSPAM_ANALYSIS_MIME_HEADER_BLOCK_H_
#define SIGSPAM_ANALYSIS_MIME_HEADER_BLOCK_H_

#include <cstddef>
#include <string_view>

namespace sigspam {

struct HeaderField {
  std::string_view name;      // without the colon and trailing blanks
  std::string_view rawValue;  // after the colon, folded lines included, line end excluded
};

// Tells whether the line that starts at an offset of the text ends the
// region the block lies in (a boundary line of an enclosing multipart):
// an empty line after it belongs to another part.
struct RegionEnd {
  bool (*test)(const void* context, size_t lineStart) = nullptr;
  const void* context = nullptr;

  bool At(size_t lineStart) const { return test != nullptr && test(context, lineStart); }
};

class HeaderBlockReader {
 public:
  // Reads the block that starts at offset `start` of `text`.
  HeaderBlockReader(std::string_view text, size_t start, RegionEnd regionEnd = {})
      : text_(text), pos_(start), regionEnd_(regionEnd) {}

  // The next field, or false at the end of the block.
  bool Next(HeaderField* field);

  // Where the content after the block starts; valid once Next returned
  // false.
  size_t contentStart() const { return pos_; }

 private:
  bool EmptyLineAhead(size_t from);

  std::string_view text_;
  size_t pos_;
  RegionEnd regionEnd_;
  bool done_ = false;
  bool anyField_ = false;
  // The one look ahead for an empty line a block needs: every line it
  // skips lies before the empty line it found.
  bool lookedAhead_ = false;
  bool emptyLineAhead_ = false;
};

// The unfolded form of a raw header value: leading and trailing white space
// cut, CR and LF bytes removed (the blanks that fold a line stay).
std::string_view UnfoldHeaderValue(std::string_view raw, std::string* scratch);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_HEADER_BLOCK_H_
