#include "storage/blowfish_cipher.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

namespace sigspam {
namespace {

gcry_cipher_hd_t Native(void* handle) { return static_cast<gcry_cipher_hd_t>(handle); }

}  // namespace

BlowfishCipher::BlowfishCipher(const uint8_t* key, size_t keyLength) {
  if (keyLength == 0) return;
  keyLength = std::min(keyLength, kMaxKeyLength);
  // A library must let libgcrypt initialise itself before its first use;
  // the call is cheap after the first time and safe from any thread.
  gcry_check_version(nullptr);
  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0) != 0) return;
  // libgcrypt refuses keys that give duplicate S-box entries ("weak" keys)
  // unless told otherwise. Such keys are valid Blowfish keys and must give
  // the standard result.
  if (gcry_cipher_ctl(handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1) != 0 ||
      gcry_cipher_setkey(handle, key, keyLength) != 0) {
    gcry_cipher_close(handle);
    return;
  }
  handle_ = handle;
}

BlowfishCipher::~BlowfishCipher() {
  if (handle_ != nullptr) gcry_cipher_close(Native(handle_));
}

bool BlowfishCipher::Check(size_t length, int mode, std::string* error) const {
  if (!ok()) {
    *error = "the cipher has no key";
    return false;
  }
  if (mode != kModeEcb) {
    *error = "unsupported mode";
    return false;
  }
  if (length == 0 || length % 8 != 0) {
    *error = "length is not a positive multiple of 8";
    return false;
  }
  return true;
}

bool BlowfishCipher::Transform(bool encrypt, const uint8_t* in, uint8_t* out, size_t length,
                               int mode, std::string* error) const {
  if (!Check(length, mode, error)) return false;
  if (in != out) std::memmove(out, in, length);
  std::lock_guard<std::mutex> lock(mutex_);
  const gcry_error_t result = encrypt
                                  ? gcry_cipher_encrypt(Native(handle_), out, length, nullptr, 0)
                                  : gcry_cipher_decrypt(Native(handle_), out, length, nullptr, 0);
  if (result != 0) {
    *error = gcry_strerror(result);
    return false;
  }
  return true;
}

bool BlowfishCipher::Encrypt(const uint8_t* in, uint8_t* out, size_t length, int mode,
                             std::string* error) const {
  return Transform(true, in, out, length, mode, error);
}

bool BlowfishCipher::Decrypt(const uint8_t* in, uint8_t* out, size_t length, int mode,
                             std::string* error) const {
  return Transform(false, in, out, length, mode, error);
}

}  // namespace sigspam
