// BlowfishCipher: the published Blowfish block cipher (64-bit blocks,
// 16 rounds, big-endian words), over nettle's implementation.
#ifndef SIGSPAM_STORAGE_BLOWFISH_CIPHER_H_
#define SIGSPAM_STORAGE_BLOWFISH_CIPHER_H_

#include <nettle/blowfish.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sigspam {

class BlowfishCipher {
 public:
  // Electronic codebook: every 8-byte block on its own. The only mode the
  // engine uses.
  static constexpr int kModeEcb = 0;

  // Runs the key schedule. Keys longer than 56 bytes are cut to 56. An
  // empty key leaves the cipher unusable (ok() is false).
  BlowfishCipher(const uint8_t* key, size_t keyLength);

  bool ok() const { return ok_; }

  // Transform `length` bytes from `in` to `out` (which may be the same
  // buffer). Fail with a description in *error when the cipher is not
  // usable, the mode is not ECB, or the length is 0 or not a multiple of 8.
  bool Encrypt(const uint8_t* in, uint8_t* out, size_t length, int mode, std::string* error) const;
  bool Decrypt(const uint8_t* in, uint8_t* out, size_t length, int mode, std::string* error) const;

 private:
  bool Check(size_t length, int mode, std::string* error) const;

  blowfish_ctx context_;
  bool ok_ = false;
};

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_BLOWFISH_CIPHER_H_
