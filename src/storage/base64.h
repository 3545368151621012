// Base64 (RFC 4648 alphabet, "=" padding).
//
// The decoder reproduces the service's reading of reply bodies exactly:
// CR and LF are skipped only between groups of four characters, a
// character outside the alphabet (and "=") counts as 0, and a third or
// fourth character of "=" ends the group's output early. A last group of
// fewer than four characters is read as if padded with "=".
//
// The encoder is the standard one; the engine itself never encodes, but
// the definitions server and the tests build replies with it.
#ifndef SIGSPAM_STORAGE_BASE64_H_
#define SIGSPAM_STORAGE_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sigspam {

// Decodes `text` into `out` (which may be null to compute only the length)
// and returns the decoded length. `out` needs room for
// Base64DecodedBound(text.size()) bytes.
size_t Base64Decode(std::string_view text, uint8_t* out);

// Upper bound of the decoded length of a text of `length` characters.
inline size_t Base64DecodedBound(size_t length) { return (length + 3) / 4 * 3; }

std::string Base64Encode(const void* data, size_t length);
inline std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_BASE64_H_
