// BlowfishCipher: the published Blowfish block cipher (64-bit blocks,
// 16 rounds, big-endian words), over libgcrypt's implementation, which
// Linux and the Windows build (as a static mingw library) both have.
#ifndef SIGSPAM_STORAGE_BLOWFISH_CIPHER_H_
#define SIGSPAM_STORAGE_BLOWFISH_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace sigspam {

class BlowfishCipher {
 public:
  // Electronic codebook: every 8-byte block on its own. The only mode the
  // engine uses.
  static constexpr int kModeEcb = 0;

  // The longest key the cipher uses; longer keys are cut to it.
  static constexpr size_t kMaxKeyLength = 56;

  // Runs the key schedule. Keys longer than 56 bytes are cut to 56. An
  // empty key (or a library that refuses the cipher) leaves the cipher
  // unusable (ok() is false).
  BlowfishCipher(const uint8_t* key, size_t keyLength);
  ~BlowfishCipher();
  BlowfishCipher(const BlowfishCipher&) = delete;
  BlowfishCipher& operator=(const BlowfishCipher&) = delete;

  bool ok() const { return handle_ != nullptr; }

  // Transform `length` bytes from `in` to `out` (which may be the same
  // buffer). Fail with a description in *error when the cipher is not
  // usable, the mode is not ECB, or the length is 0 or not a multiple of 8.
  // Any thread may call; calls on one cipher take turns.
  bool Encrypt(const uint8_t* in, uint8_t* out, size_t length, int mode, std::string* error) const;
  bool Decrypt(const uint8_t* in, uint8_t* out, size_t length, int mode, std::string* error) const;

 private:
  bool Check(size_t length, int mode, std::string* error) const;
  bool Transform(bool encrypt, const uint8_t* in, uint8_t* out, size_t length, int mode,
                 std::string* error) const;

  // libgcrypt's cipher handle (gcry_cipher_hd_t), kept opaque so that
  // users of this header need not see libgcrypt's.
  void* handle_ = nullptr;
  // libgcrypt does not promise that one handle may be used by several
  // threads at once, even in ECB mode.
  mutable std::mutex mutex_;
};

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_BLOWFISH_CIPHER_H_
