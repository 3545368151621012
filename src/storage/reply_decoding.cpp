#include "storage/reply_decoding.h"

#include <cstdint>

#include "storage/base64.h"
#include "storage/buffer_cipher.h"

namespace sigspam {

int DecodeReply(std::string_view reply, std::string* out) {
  // The limit as the service contract states it: n x 10/13 must not exceed
  // 999,999. Kept in this floating-point form so the boundary stays
  // exactly where it was.
  if (static_cast<double>(reply.size()) * 0.7692307692307692 > 999999.0) return 0;
  out->resize(Base64DecodedBound(reply.size()));
  auto* bytes = reinterpret_cast<uint8_t*>(out->data());
  const size_t m = Base64Decode(reply, bytes);
  out->resize(m);
  if (!DecryptBuffer(reinterpret_cast<uint8_t*>(out->data()), static_cast<int>(m))) return 0;
  return 1;
}

std::string EncodeReply(std::string_view plainText) {
  std::string bytes(plainText);
  EncryptBuffer(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  return Base64Encode(bytes);
}

}  // namespace sigspam
