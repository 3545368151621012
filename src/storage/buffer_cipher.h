// The fixed-key buffer transform that protects cache files, the service
// key in query URLs and every service reply body.
//
// Blowfish in ECB mode under the fixed key, applied in place to every
// complete 8-byte block that at least one further byte follows: a buffer of
// n bytes has its first floor((n - 1) / 8) blocks transformed and the rest
// left as it is. No padding, no length prefix. Thread-safe.
#ifndef SIGSPAM_STORAGE_BUFFER_CIPHER_H_
#define SIGSPAM_STORAGE_BUFFER_CIPHER_H_

#include <cstdint>

namespace sigspam {

// The fixed key, 8 bytes without terminator.
inline constexpr char kBufferCipherKey[] = "dorvelt_";
inline constexpr int kBufferCipherKeyLength = 8;

// 1 on success; 0 with "EncryptBuffer: <reason>" / "DecryptBuffer: <reason>"
// in the storage error text.
int EncryptBuffer(uint8_t* buffer, int length);
int DecryptBuffer(uint8_t* buffer, int length);

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_BUFFER_CIPHER_H_
