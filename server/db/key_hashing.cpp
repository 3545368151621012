/*
 * Hashes a salt, a ":" and a protected service key with Nettle's SHA-256 and renders the digest as
 * lower-case hexadecimal. NewKeySalt draws fresh salts from the kernel's random source in the same
 * hexadecimal form.
 */
#include "server/db/key_hashing.h"

#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace sigspam::server {
namespace {

std::string Hex(const uint8_t* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * length, '0');
  for (size_t i = 0; i < length; ++i) {
    // The high nibble comes first, so the byte 0x3a becomes "3a".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string HashProtectedKey(std::string_view salt, std::string_view protectedKey) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, salt.size(), reinterpret_cast<const uint8_t*>(salt.data()));
  sha256_update(&context, 1, reinterpret_cast<const uint8_t*>(":"));
  sha256_update(&context, protectedKey.size(),
                reinterpret_cast<const uint8_t*>(protectedKey.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  // The 32-byte digest becomes 64 hexadecimal characters.
  return Hex(digest, sizeof digest);
}

bool NewKeySalt(std::string* salt) {
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may return fewer bytes than asked for, or fail with EINTR when a signal arrives.
    // The loop retries until all 16 bytes are filled, which gives 32 hexadecimal characters.
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  *salt = Hex(bytes, sizeof bytes);
  return true;
}

}  // namespace sigspam::server
