#include "analysis/text_strip.h"

namespace sigspam {

void FinalStrip(std::string* text) {
  char* data = text->data();
  const size_t n = text->size();
  size_t write = 0;
  for (size_t read = 0; read < n; ++read) {
    const char c = data[read];
    data[write] = c;
    write += kFinalStripBytes[static_cast<unsigned char>(c)] ? 0 : 1;
  }
  text->resize(write);
}

}  // namespace sigspam
