// From a service reply body to its plain record text: Base64 decoding,
// then the fixed-key buffer transform backwards.
#ifndef SIGSPAM_STORAGE_REPLY_DECODING_H_
#define SIGSPAM_STORAGE_REPLY_DECODING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace sigspam {

// Longest reply body DecodeReply accepts: its ten-thirteenths must not
// exceed 999,999 (the decode buffer of 1,000,000 bytes less the terminator).
inline constexpr size_t kMaxDecodableReplyLength = 1299998;

// 1 with the decoded bytes in *out (they may contain NUL bytes; callers that
// want a text cut at the first one); 0 without a message when the body is
// too long, or when the cipher fails.
int DecodeReply(std::string_view reply, std::string* out);

// The inverse, for whoever produces replies (the definitions server and
// tests): the buffer transform forwards, then Base64.
std::string EncodeReply(std::string_view plainText);

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_REPLY_DECODING_H_
