#include "storage/blowfish_cipher.h"

#include <algorithm>

namespace sigspam {

BlowfishCipher::BlowfishCipher(const uint8_t* key, size_t keyLength) {
  if (keyLength == 0) return;
  keyLength = std::min<size_t>(keyLength, BLOWFISH_MAX_KEY_SIZE);
  // nettle reports keys that give duplicate S-box entries ("weak" keys) by
  // returning 0, but completes the standard schedule all the same. Such
  // keys are valid Blowfish keys and must give the standard result.
  blowfish_set_key(&context_, keyLength, key);
  ok_ = true;
}

bool BlowfishCipher::Check(size_t length, int mode, std::string* error) const {
  if (!ok_) {
    *error = "the cipher has no key";
    return false;
  }
  if (mode != kModeEcb) {
    *error = "unsupported mode";
    return false;
  }
  if (length == 0 || length % BLOWFISH_BLOCK_SIZE != 0) {
    *error = "length is not a positive multiple of 8";
    return false;
  }
  return true;
}

bool BlowfishCipher::Encrypt(const uint8_t* in, uint8_t* out, size_t length, int mode,
                             std::string* error) const {
  if (!Check(length, mode, error)) return false;
  blowfish_encrypt(&context_, length, out, in);
  return true;
}

bool BlowfishCipher::Decrypt(const uint8_t* in, uint8_t* out, size_t length, int mode,
                             std::string* error) const {
  if (!Check(length, mode, error)) return false;
  blowfish_decrypt(&context_, length, out, in);
  return true;
}

}  // namespace sigspam
