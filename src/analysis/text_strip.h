// The normaliser's last step: white space, control bytes and almost all
// punctuation are deleted, so that the canonical text is one run of
// letters, digits and a few symbols.
#ifndef SIGSPAM_ANALYSIS_TEXT_STRIP_H_
#define SIGSPAM_ANALYSIS_TEXT_STRIP_H_

#include <array>
#include <string>

namespace sigspam {

// The 55 bytes of the strip set: 25 ASCII punctuation bytes and space, and
// 30 Windows-1252 punctuation and symbol bytes.
inline constexpr char kStripSet[] =
    " #%&'*+,-./:;<=>?[]\\^_`|~"
    "\x84\x85\x86\x87\x91\x92\x93\x94\x95\x96\x98\x9E\xA0\xA1\xA6\xA7\xA8\xAB\xAC\xAD\xAF"
    "\xB0\xB1\xB4\xB6\xB7\xB8\xBB\xBF\xF7";
static_assert(sizeof(kStripSet) - 1 == 55);

// True for every byte the final strip deletes: the strip set and the bytes
// 0 to 34 (controls, space, "!" and the double quote).
inline constexpr std::array<bool, 256> kFinalStripBytes = [] {
  std::array<bool, 256> table{};
  for (size_t i = 0; i + 1 < sizeof(kStripSet); ++i)
    table[static_cast<unsigned char>(kStripSet[i])] = true;
  for (int c = 0; c <= 34; ++c) table[c] = true;
  return table;
}();

// Deletes every byte of kFinalStripBytes.
void FinalStrip(std::string* text);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_TEXT_STRIP_H_
