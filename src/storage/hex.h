// Upper-case hexadecimal encoding.
#ifndef SIGSPAM_STORAGE_HEX_H_
#define SIGSPAM_STORAGE_HEX_H_

#include <cstddef>
#include <cstdint>

namespace sigspam {

// Writes 2 * count characters (high nibble first, "0"-"9" and "A"-"F") to
// `out`; no terminator.
void HexEncode(char* out, const uint8_t* in, size_t count);

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_HEX_H_
