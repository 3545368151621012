// Content-Type and Content-Disposition values: the media type and the
// parameters, read in place.
//
// Thread-safety: pure functions.
#ifndef SIGSPAM_ANALYSIS_MIME_CONTENT_TYPE_H_
#define SIGSPAM_ANALYSIS_MIME_CONTENT_TYPE_H_

#include <string>
#include <string_view>

namespace sigspam {

struct MediaType {
  std::string_view type;        // "text" when absent; any letter case
  std::string_view subtype;     // "plain" when absent
  std::string_view parameters;  // the text after the type, for FindParameter

  bool Is(std::string_view t, std::string_view s) const;  // s "*" matches any subtype
};

// Reads a Content-Type value. A type without a subtype completes as mail
// readers do: "text" to text/plain, "multipart" to multipart/mixed, any
// other to application/octet-stream.
MediaType ParseMediaType(std::string_view value);

// The disposition token of a Content-Disposition value ("attachment",
// "inline", ...), and its parameters in *parameters.
std::string_view ParseDisposition(std::string_view value, std::string_view* parameters);

// Looks up parameter `name` (any letter case) in a parameter text
// ("; a=b; c=\"d\""). A quoted value is unquoted into *value; RFC 2231
// forms (name*=charset'lang'value, name*0=..., name*0*=...) are joined and
// percent-decoded. Returns false when the parameter is absent.
bool FindParameter(std::string_view parameters, std::string_view name, std::string* value);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_CONTENT_TYPE_H_
