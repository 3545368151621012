// DecodeReply on arbitrary reply bodies, and the round trip of any text
// through EncodeReply and back.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "storage/reply_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = sigspam::fuzz::Bytes(data, size);
  std::string decoded;
  sigspam::DecodeReply(input, &decoded);

  const std::string encoded = sigspam::EncodeReply(input);
  std::string back;
  if (encoded.size() <= sigspam::kMaxDecodableReplyLength) {
    if (sigspam::DecodeReply(encoded, &back) != 1 || back != input) {
      sigspam::fuzz::Fail("EncodeReply then DecodeReply does not give the text back");
    }
  }
  return 0;
}
