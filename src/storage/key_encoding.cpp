/*
 * Produces the URL form of the service key by enciphering a copy of its bytes, then hex-encoding
 * the result.
 */
#include "storage/key_encoding.h"

#include <cstdint>
#include <vector>

#include "storage/buffer_cipher.h"
#include "storage/hex.h"

namespace sigspam {

int EncodeKeyForUrl(std::string_view key, std::string* out) {
  const size_t n = key.size();
  // A 500000-byte key would give 1000000 characters and is refused.
  if (2 * n > kMaxProtectedKeyLength) return 0;
  std::vector<uint8_t> scratch(key.begin(), key.end());
  if (!EncryptBuffer(scratch.data(), static_cast<int>(n))) return 0;
  std::string encoded(2 * n, '\0');
  HexEncode(encoded.data(), scratch.data(), n);
  *out = std::move(encoded);
  return 1;
}

}  // namespace sigspam
