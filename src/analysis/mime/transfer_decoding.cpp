#include "analysis/mime/transfer_decoding.h"

#include <array>
#include <cstdint>

#include "analysis/mime/text_scan.h"

namespace sigspam {
namespace {

constexpr uint8_t kNotBase64 = 0xff;

// Sextet values of the base64 alphabet ("=" is handled apart).
constexpr std::array<uint8_t, 256> MakeBase64Ranks() {
  std::array<uint8_t, 256> ranks{};
  for (auto& rank : ranks) rank = kNotBase64;
  for (int i = 0; i < 26; ++i) {
    ranks['A' + i] = static_cast<uint8_t>(i);
    ranks['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) ranks['0' + i] = static_cast<uint8_t>(52 + i);
  ranks['+'] = 62;
  ranks['/'] = 63;
  return ranks;
}
constexpr std::array<uint8_t, 256> kBase64Ranks = MakeBase64Ranks();

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TransferEncoding ParseTransferEncoding(std::string_view value) {
  value = TrimWhiteSpace(value);
  if (EqualsIgnoreCase(value, "base64")) return TransferEncoding::kBase64;
  if (EqualsIgnoreCase(value, "quoted-printable")) return TransferEncoding::kQuotedPrintable;
  if (EqualsIgnoreCase(value, "x-uuencode") || EqualsIgnoreCase(value, "uuencode") ||
      EqualsIgnoreCase(value, "x-uue")) {
    return TransferEncoding::kUuencode;
  }
  return TransferEncoding::kIdentity;
}

void AppendBase64Decoded(std::string_view text, std::string* out) {
  const size_t start = out->size();
  out->resize(start + text.size() / 4 * 3 + 3);
  char* write = out->data() + start;
  uint32_t saved = 0;
  int count = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      // Padding ends the data: a group of two or three sextets still
      // stands for one or two bytes; whatever follows is ignored.
      if (count >= 2) *write++ = static_cast<char>(saved >> (6 * count - 8));
      if (count == 3) *write++ = static_cast<char>(saved >> 2);
      count = 0;
      break;
    }
    const uint8_t rank = kBase64Ranks[c];
    if (rank == kNotBase64) continue;
    saved = (saved << 6) | rank;
    if (++count == 4) {
      *write++ = static_cast<char>(saved >> 16);
      *write++ = static_cast<char>(saved >> 8);
      *write++ = static_cast<char>(saved);
      count = 0;
      saved = 0;
    }
  }
  out->resize(static_cast<size_t>(write - out->data()));
}

void AppendQuotedPrintableDecoded(std::string_view text, std::string* out) {
  const size_t start = out->size();
  out->resize(start + text.size());
  char* write = out->data() + start;
  const char* in = text.data();
  const char* end = in + text.size();
  while (in < end) {
    const char* equals = static_cast<const char*>(std::memchr(in, '=', end - in));
    const char* stop = equals != nullptr ? equals : end;
    std::memcpy(write, in, stop - in);
    write += stop - in;
    in = stop;
    if (equals == nullptr) break;
    // "=" then one byte: a soft break if it is LF; else a second byte
    // decides. What the text ends before is dropped.
    if (end - in < 2) break;
    const char first = in[1];
    if (first == '\n') {
      in += 2;
      continue;
    }
    if (end - in < 3) break;
    const char second = in[2];
    const int high = HexValue(static_cast<unsigned char>(first));
    const int low = HexValue(static_cast<unsigned char>(second));
    if (high >= 0 && low >= 0) {
      *write++ = static_cast<char>(high << 4 | low);
    } else if (!(first == '\r' && second == '\n')) {
      *write++ = '=';
      *write++ = first;
      *write++ = second;
    }
    in += 3;
  }
  out->resize(static_cast<size_t>(write - out->data()));
}

void AppendUudecoded(std::string_view text, std::string* out) {
  size_t pos = 0;
  bool inside = false;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!inside) {
      inside = line.substr(0, 6) == "begin ";
      continue;
    }
    if (line == "end" || line.empty()) break;
    const int length = (static_cast<unsigned char>(line[0]) - ' ') & 0x3f;
    int written = 0;
    for (size_t i = 1; i + 3 < line.size() + 1 && written < length; i += 4) {
      unsigned char c[4] = {0, 0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        if (i + k < line.size()) c[k] = static_cast<unsigned char>((line[i + k] - ' ') & 0x3f);
      }
      const unsigned char bytes[3] = {static_cast<unsigned char>(c[0] << 2 | c[1] >> 4),
                                      static_cast<unsigned char>(c[1] << 4 | c[2] >> 2),
                                      static_cast<unsigned char>(c[2] << 6 | c[3])};
      for (int k = 0; k < 3 && written < length; ++k, ++written) {
        out->push_back(static_cast<char>(bytes[k]));
      }
    }
  }
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  AppendQuotedPrintableDecoded(text, &out);
  return out;
}

}  // namespace sigspam
