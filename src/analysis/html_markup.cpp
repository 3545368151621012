#include "analysis/html_markup.h"

#include <algorithm>
#include <cstring>

#include "analysis/text_primitives.h"

namespace sigspam {

namespace {

// The first opening marker that runs across the place where the kept text
// (data[0, kept)) meets the unread rest (data[read, n)): it starts within
// the last open.size() - 1 kept bytes. Its start, or npos.
size_t FindMarkerAcrossJoin(const char* data, size_t kept, size_t read, size_t n,
                            std::string_view open) {
  const size_t reach = std::min(kept, open.size() - 1);
  for (size_t start = kept - reach; start < kept; ++start) {
    const size_t fromKept = kept - start;
    const size_t fromRest = open.size() - fromKept;
    if (n - read >= fromRest && std::memcmp(data + start, open.data(), fromKept) == 0 &&
        std::memcmp(data + read, open.data() + fromKept, fromRest) == 0) {
      return start;
    }
  }
  return std::string::npos;
}

// An empty opening marker is found at the start of the text in every
// round: each round deletes up to the end of the first closing marker.
void RemoveFromStartThroughLastClose(std::string* text, std::string_view close) {
  if (close.empty()) return;  // a round would delete nothing
  size_t from = 0;
  for (size_t at = FindBytes(*text, close); at != std::string::npos;
       at = FindBytes(*text, close, from)) {
    from = at + close.size();
  }
  text->erase(0, from);
}

}  // namespace

// One left-to-right pass that gives what the rounds give. The text is kept
// in two pieces: what is known to stay (data[0, kept), which holds no
// opening marker) and what is still unread (data[read, n)). The first
// opening marker of the text as the rounds see it is either one that runs
// across the join of the two pieces or the first one in the unread piece;
// its closing marker lies in the unread piece. Deleting the block moves
// the join, so no byte is searched or moved more than a few times, where
// the rounds would search and move the whole rest of the text once per
// block.
void RemoveMarkupBlocks(std::string* text, std::string_view open, std::string_view close) {
  if (open.empty()) {
    RemoveFromStartThroughLastClose(text, close);
    return;
  }
  char* const data = text->data();
  const size_t n = text->size();
  const std::string_view all(data, n);
  size_t kept = 0;
  size_t read = 0;
  for (;;) {
    size_t start =
        read > kept ? FindMarkerAcrossJoin(data, kept, read, n, open) : std::string::npos;
    size_t closeFrom = 0;
    if (start != std::string::npos) {
      closeFrom = read + open.size() - (kept - start);
    } else {
      const size_t at = FindBytes(all, open, read);
      if (at == std::string::npos) break;
      closeFrom = at + open.size();
      start = kept + (at - read);  // where it will stand once the bytes before it are kept
    }
    const size_t end = FindBytes(all, close, closeFrom);
    if (end == std::string::npos) break;
    if (start >= kept) {
      const size_t keep = start - kept;
      std::memmove(data + kept, data + read, keep);
      kept += keep;
    } else {
      kept = start;
    }
    read = end + close.size();
  }
  std::memmove(data + kept, data + read, n - read);
  text->resize(kept + n - read);
}

void RemoveAllMarkupBlocks(std::string* text) {
  for (const MarkupBlock& block : kMarkupBlocks) {
    // Most texts hold no block of a kind at all: one search says so.
    if (FindBytes(*text, block.open) != std::string::npos) {
      RemoveMarkupBlocks(text, block.open, block.close);
    }
  }
}

}  // namespace sigspam
