// Charset conversion, the one text service MIME decomposition needs from
// the operating system: glibc's iconv on Linux, the code-page calls on
// Windows.
//
// Thread-safety: any thread may call these at any time; conversion
// descriptors are cached per thread.
#ifndef SIGSPAM_PLATFORM_CHARSET_H_
#define SIGSPAM_PLATFORM_CHARSET_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace sigspam {

// Converts `text` from `charset` (a MIME charset name, any letter case) to
// `target`. Strict: returns false, leaving *out unspecified, when the
// charset is unknown or some character is malformed, cut short or has no
// form in `target`.
bool ConvertCharset(std::string_view text, std::string_view charset, const char* target,
                    std::string* out);

// The same, but lenient: every byte that does not start a valid character
// (and a character cut short at the end) becomes "?", and *invalid counts
// them. Returns false only when the charset is unknown.
bool ConvertCharsetReplacing(std::string_view text, std::string_view charset, const char* target,
                             std::string* out, size_t* invalid);

// Converts to Windows-1252, the code page the engine's texts are held in.
inline bool ConvertToWindows1252(std::string_view text, std::string_view charset,
                                 std::string* out) {
  return ConvertCharset(text, charset, "WINDOWS-1252", out);
}

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_CHARSET_H_
