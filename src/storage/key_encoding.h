// The protected form of the service key that every query URL carries: the
// key's bytes through the fixed-key buffer transform, then hexadecimal.
// Always exactly twice as long as the key.
#ifndef SIGSPAM_STORAGE_KEY_ENCODING_H_
#define SIGSPAM_STORAGE_KEY_ENCODING_H_

#include <string>
#include <string_view>

namespace sigspam {

// Longest key whose protected form (2n characters) is accepted.
inline constexpr size_t kMaxProtectedKeyLength = 999999;

// 1 with the protected key in *out; 0 (out unchanged) when 2n exceeds
// 999,999 characters or the cipher fails.
int EncodeKeyForUrl(std::string_view key, std::string* out);

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_KEY_ENCODING_H_
