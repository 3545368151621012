#include "analysis/html_markup.h"

#include <cstring>

#include "analysis/text_primitives.h"

namespace sigspam {

void RemoveMarkupBlocks(std::string* text, std::string_view open, std::string_view close) {
  if (open.empty()) return;
  // After a block is deleted the search for the next opening marker starts
  // again from the beginning. No marker starts entirely before the deleted
  // block (the deleted one was the first), so the first candidate is one
  // that runs into the join: at most open.size() - 1 bytes before it.
  size_t searchFrom = 0;
  for (;;) {
    const size_t start = FindBytes(*text, open, searchFrom);
    if (start == std::string::npos) return;
    const size_t end = FindBytes(*text, close, start + open.size());
    if (end == std::string::npos) return;
    text->erase(start, end + close.size() - start);
    searchFrom = start >= open.size() - 1 ? start - (open.size() - 1) : 0;
  }
}

void RemoveAllMarkupBlocks(std::string* text) {
  // Every opening marker starts with "<". One scan over the "<" bytes tells
  // whether any opening marker is present at all; when none is, no pass can
  // change the text (a pass changes it only by deleting a block).
  const char* data = text->data();
  const size_t n = text->size();
  bool any = false;
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '<', data + n - p)));
       ++p) {
    const std::string_view rest(p + 1, data + n - p - 1);
    for (const MarkupBlock& block : kMarkupBlocks) {
      if (rest.starts_with(block.open.substr(1))) {
        any = true;
        break;
      }
    }
    if (any) break;
  }
  if (!any) return;
  for (const MarkupBlock& block : kMarkupBlocks) RemoveMarkupBlocks(text, block.open, block.close);
}

}  // namespace sigspam
