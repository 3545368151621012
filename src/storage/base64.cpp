/*
 * Base64 decoding and encoding over one 64-character alphabet. The decoder maps each character to
 * its 6-bit value through a 256-entry table and turns each group of four into up to three bytes.
 * The encoder packs three bytes into 24 bits and emits four 6-bit characters, then pads the rest.
 */
#include "storage/base64.h"

#include <array>

namespace sigspam {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> MakeValueTable() {
  // "=" and any foreign byte read as 0, the same value as 'A'.
  std::array<uint8_t, 256> table{};  // everything outside the alphabet is 0
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr std::array<uint8_t, 256> kValue = MakeValueTable();

}  // namespace

size_t Base64Decode(std::string_view text, uint8_t* out) {
  const size_t n = text.size();
  size_t p = 0;
  size_t j = 0;
  while (p < n) {
    while (p < n && (text[p] == '\r' || text[p] == '\n')) ++p;
    if (p >= n) break;
    // Characters missing at the end of the text read as "=".
    const char c0 = text[p];
    // With text "Q", c1 to c3 read as "=", so the group gives one byte.
    const char c1 = p + 1 < n ? text[p + 1] : '=';
    const char c2 = p + 2 < n ? text[p + 2] : '=';
    const char c3 = p + 3 < n ? text[p + 3] : '=';
    const uint8_t v0 = kValue[static_cast<uint8_t>(c0)];
    const uint8_t v1 = kValue[static_cast<uint8_t>(c1)];
    const uint8_t v2 = kValue[static_cast<uint8_t>(c2)];
    const uint8_t v3 = kValue[static_cast<uint8_t>(c3)];
    // The first byte of a group is always written: "Q" has value 16, giving 16 << 2 = 64.
    if (out != nullptr) out[j] = static_cast<uint8_t>((v0 << 2) | (v1 >> 4));
    ++j;
    // "QUI=" gives two bytes, because its fourth character is "=".
    if (c2 != '=') {
      if (out != nullptr) out[j] = static_cast<uint8_t>(((v1 & 0x0F) << 4) | (v2 >> 2));
      ++j;
    }
    if (c3 != '=') {
      if (out != nullptr) out[j] = static_cast<uint8_t>(((v2 & 0x03) << 6) | v3);
      ++j;
    }
    // A short last group still advances by 4, which ends the loop.
    p += 4;
  }
  return j;
}

std::string Base64Encode(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out;
  // Four characters per started group of three bytes: 4 bytes reserve 8.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte gives two characters and "==": 0xFF gives v = 0xFF0000, then 63 and 48, so
  // "/w==".
  if (i + 1 == length) {
    const uint32_t v = bytes[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (i + 2 == length) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace sigspam
