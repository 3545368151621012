#include "server/admin/json_bytes.h"

namespace sigspam::server {

Status BytesFromJsonText(std::string_view utf8, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      bytes->push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // A JSON parser hands over valid UTF-8, so only the two-byte forms of
    // U+0080..U+00FF (lead bytes 0xC2 and 0xC3) are in range.
    if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
      const auto trail = static_cast<unsigned char>(utf8[i + 1]);
      bytes->push_back(static_cast<char>(((lead & 0x1F) << 6) | (trail & 0x3F)));
      i += 2;
      continue;
    }
    return Status::Error(
        "text holds a character above U+00FF; texts are single bytes (U+0000 to U+00FF)");
  }
  return Status::Ok();
}

std::string JsonTextFromBytes(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return utf8;
}

}  // namespace sigspam::server
