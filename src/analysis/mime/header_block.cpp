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

// End of the line at `pos` with the lines that fold into it (those that
// start with a blank).
size_t FoldedLineEnd(std::string_view text, size_t pos) {
  size_t end = LineEnd(text, pos);
  while (end + 1 < text.size() && (text[end + 1] == ' ' || text[end + 1] == '\t')) {
    end = LineEnd(text, end + 1);
  }
  return end;
}

bool IsEmptyLine(std::string_view text, size_t pos) {
  return text[pos] == '\n' || (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n');
}

bool IsFieldNameByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > ' ' && u < 0x7f && c != ':';
}

}  // namespace

bool HeaderBlockReader::Next(HeaderField* field) {
  const std::string_view text = text_;
  while (!done_) {
    if (pos_ >= text.size()) break;
    // An empty line ends the block; the content follows it.
    if (IsEmptyLine(text, pos_)) {
      pos_ += text[pos_] == '\n' ? 1 : 2;
      break;
    }
    size_t nameEnd = pos_;
    while (nameEnd < text.size() && IsFieldNameByte(text[nameEnd])) ++nameEnd;
    size_t colon = nameEnd;
    while (colon < text.size() && (text[colon] == ' ' || text[colon] == '\t')) ++colon;
    const size_t end = FoldedLineEnd(text, pos_);
    if (nameEnd == pos_ || colon >= text.size() || text[colon] != ':') {
      // No header field: skipped inside a block, the content otherwise.
      if (!anyField_ || !EmptyLineAhead(pos_)) break;
      pos_ = end < text.size() ? end + 1 : end;
      continue;
    }
    anyField_ = true;
    field->name = text.substr(pos_, nameEnd - pos_);
    const size_t valueStart = colon + 1;
    size_t valueEnd = end;
    if (valueEnd > valueStart && valueEnd < text.size() && text[valueEnd - 1] == '\r') --valueEnd;
    field->rawValue = text.substr(valueStart, valueEnd - valueStart);
    pos_ = end < text.size() ? end + 1 : end;
    return true;
  }
  done_ = true;
  return false;
}

bool HeaderBlockReader::EmptyLineAhead(size_t from) {
  if (lookedAhead_) return emptyLineAhead_;
  lookedAhead_ = true;
  const std::string_view text = text_;
  for (size_t pos = from; pos < text.size(); pos = LineEnd(text, pos) + 1) {
    if (IsEmptyLine(text, pos)) {
      emptyLineAhead_ = true;
      break;
    }
    if (regionEnd_.At(pos)) break;
  }
  return emptyLineAhead_;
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
