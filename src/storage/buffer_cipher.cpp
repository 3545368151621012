#include "storage/buffer_cipher.h"

#include <string>

#include "storage/blowfish_cipher.h"
#include "storage/storage_error.h"

namespace sigspam {
namespace {

// The key schedule costs 521 block encipherments; with a fixed key it is
// run once and the expanded key shared (read-only) by every caller.
const BlowfishCipher& FixedKeyCipher() {
  static const BlowfishCipher cipher(reinterpret_cast<const uint8_t*>(kBufferCipherKey),
                                     kBufferCipherKeyLength);
  return cipher;
}

// Bytes covered by complete blocks that are followed by at least one byte.
int TransformedLength(int length) { return length <= 0 ? 0 : ((length - 1) / 8) * 8; }

}  // namespace

int EncryptBuffer(uint8_t* buffer, int length) {
  const int span = TransformedLength(length);
  if (span == 0) return 1;
  std::string error;
  if (!FixedKeyCipher().Encrypt(buffer, buffer, span, BlowfishCipher::kModeEcb, &error)) {
    SetStorageError("EncryptBuffer: %s", error.c_str());
    return 0;
  }
  return 1;
}

int DecryptBuffer(uint8_t* buffer, int length) {
  const int span = TransformedLength(length);
  if (span == 0) return 1;
  std::string error;
  if (!FixedKeyCipher().Decrypt(buffer, buffer, span, BlowfishCipher::kModeEcb, &error)) {
    SetStorageError("DecryptBuffer: %s", error.c_str());
    return 0;
  }
  return 1;
}

}  // namespace sigspam
