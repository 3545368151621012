#include "analysis/mime/header_block.h"

#include <cstring>
#include <string>

#include "analysis/mime/text_scan.h"

namespace sigspam {
namespace {

// End of the line that starts at `pos`: the offset of its LF, or the end of
// the text.
size_t LineEnd(std::string_view text, size_t pos) {
  const void* lf = std::memchr(text.data() + pos, '\n', text.size() - pos);
  return lf == nullptr ? text.size() : static_cast<const char*>(lf) - text.data();
}

bool IsFieldNameByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > ' ' && u < 0x7f && c != ':';
}

}  // namespace

bool HeaderBlockReader::Next(HeaderField* field) {
  if (done_) return false;
  const std::string_view text = text_;
  if (pos_ >= text.size()) {
    done_ = true;
    return false;
  }
  // An empty line ends the block; the content follows it.
  if (text[pos_] == '\n') {
    ++pos_;
    done_ = true;
    return false;
  }
  if (text[pos_] == '\r' && pos_ + 1 < text.size() && text[pos_ + 1] == '\n') {
    pos_ += 2;
    done_ = true;
    return false;
  }
  size_t nameEnd = pos_;
  while (nameEnd < text.size() && IsFieldNameByte(text[nameEnd])) ++nameEnd;
  size_t colon = nameEnd;
  while (colon < text.size() && (text[colon] == ' ' || text[colon] == '\t')) ++colon;
  if (nameEnd == pos_ || colon >= text.size() || text[colon] != ':') {
    // Not a header field: the content starts with this line.
    done_ = true;
    return false;
  }
  field->name = text.substr(pos_, nameEnd - pos_);
  const size_t valueStart = colon + 1;
  size_t end = LineEnd(text, valueStart);
  // Folded lines: a line that starts with a blank continues the field.
  while (end + 1 < text.size() && (text[end + 1] == ' ' || text[end + 1] == '\t')) {
    end = LineEnd(text, end + 1);
  }
  size_t valueEnd = end;
  if (valueEnd > valueStart && valueEnd < text.size() && text[valueEnd - 1] == '\r') --valueEnd;
  field->rawValue = text.substr(valueStart, valueEnd - valueStart);
  pos_ = end < text.size() ? end + 1 : end;
  return true;
}

std::string_view UnfoldHeaderValue(std::string_view raw, std::string* scratch) {
  raw = TrimWhiteSpace(raw);
  if (raw.find_first_of("\r\n") == std::string_view::npos) return raw;
  scratch->clear();
  for (char c : raw) {
    if (c != '\r' && c != '\n') scratch->push_back(c);
  }
  return *scratch;
}

}  // namespace sigspam
