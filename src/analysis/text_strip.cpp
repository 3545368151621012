#include "analysis/text_strip.h"

#include <algorithm>

#include "analysis/vector_kernels.h"

namespace sigspam {

void FinalStrip(std::string* text) {
  char* data = text->data();
  const size_t n = text->size();
  char* out = data;
  size_t i = 0;
  while (i < n) {
    i += StripBlocks(data + i, n - i, &out);
    // What the vector filter leaves (a block with high bytes, the tail)
    // goes byte by byte.
    const size_t end = std::min(n, i + 32);
    for (; i < end; ++i) {
      const char c = data[i];
      *out = c;
      out += kFinalStripBytes[static_cast<unsigned char>(c)] ? 0 : 1;
    }
  }
  text->resize(static_cast<size_t>(out - data));
}

}  // namespace sigspam
