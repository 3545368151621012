// JSON strings are Unicode; the server's texts are single bytes. The admin
// commands carry byte b as the character U+00b in JSON (so the engine's
// Windows-1252 byte 0xE9 is written "é", U+00E9), which makes every byte
// string round-trip through JSON lines.
#ifndef SIGSPAM_SERVER_ADMIN_JSON_BYTES_H_
#define SIGSPAM_SERVER_ADMIN_JSON_BYTES_H_

#include <string>
#include <string_view>

#include "server/base/status.h"

namespace sigspam::server {

// UTF-8 text (as a JSON parser returns it) to bytes; an error names the
// first character above U+00FF.
Status BytesFromJsonText(std::string_view utf8, std::string* bytes);

// Bytes to UTF-8 text for a JSON string.
std::string JsonTextFromBytes(std::string_view bytes);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_JSON_BYTES_H_
