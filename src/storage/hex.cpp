/*
 * Turns each byte into two upper-case hex digits, high nibble first, so 0x3C becomes "3C".
 */
#include "storage/hex.h"

namespace sigspam {

void HexEncode(char* out, const uint8_t* in, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0x0F];
  }
}

}  // namespace sigspam
