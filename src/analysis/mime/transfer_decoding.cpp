#include "analysis/mime/transfer_decoding.h"

#include <array>
#include <cstdint>
#include <cstring>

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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether `line` (its line end excluded) is nothing
// but base64 in whole groups: the alphabet, padding at its end, blanks.
bool IsBase64Line(std::string_view line) {
  size_t symbols = 0;
  bool padded = false;
  for (char c : line) {
    if (IsBlank(c)) continue;
    if (c == '=') {
      padded = true;
    } else if (padded || kBase64Ranks[static_cast<unsigned char>(c)] == kNotBase64) {
      return false;
    }
    ++symbols;
  }
  return symbols % 4 == 0;
}

// After padding at `pos`: whether base64 data goes on. Senders that encode
// pieces one by one and join them pad each piece, so more data after
// padding is read when it looks like base64 (the rest of the padding's
// line, or else the next line that is not blank); what a mailing list
// appends after the body (a footer of prose and rules) ends the data.
bool MoreBase64Follows(std::string_view text, size_t pos) {
  while (pos < text.size() && text[pos] == '=') ++pos;
  while (pos < text.size()) {
    size_t lineEnd = text.find('\n', pos);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(pos, lineEnd - pos);
    bool blank = true;
    for (char c : line) blank = blank && IsBlank(c);
    if (!blank) return IsBase64Line(line);
    pos = lineEnd + 1;
  }
  return false;
}

// Where a soft line break ends when the "=" before `from` starts one: LF
// or CR LF, and with `relayBlanks`, blanks before them too. Null when it
// does not.
const char* SoftBreakEnd(const char* from, const char* end, bool relayBlanks) {
  if (relayBlanks) {
    while (from < end && (*from == ' ' || *from == '\t')) ++from;
  }
  if (from < end && *from == '\n') return from + 1;
  if (end - from >= 2 && from[0] == '\r' && from[1] == '\n') return from + 2;
  return nullptr;
}

// Quoted-printable decoding. With `relayBlanks`, blanks between a final
// "=" and the line end are dropped with the soft line break: relays may
// add blanks at line ends, and decoding must remove them. Without it (text
// that may not be quoted-printable at all), "= " at a line end is text.
void AppendQuotedPrintable(std::string_view text, bool relayBlanks, std::string* out) {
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
    // What the text ends before is dropped.
    if (end - in < 2) break;
    if (const char* lineEnd = SoftBreakEnd(in + 1, end, relayBlanks)) {
      in = lineEnd;
      continue;
    }
    const char first = in[1];
    if (end - in < 3) break;
    const char second = in[2];
    const int high = HexValue(static_cast<unsigned char>(first));
    const int low = HexValue(static_cast<unsigned char>(second));
    if (high >= 0 && low >= 0) {
      *write++ = static_cast<char>(high << 4 | low);
    } else {
      *write++ = '=';
      *write++ = first;
      *write++ = second;
    }
    in += 3;
  }
  out->resize(static_cast<size_t>(write - out->data()));
}

}  // namespace

TransferEncoding ParseTransferEncoding(std::string_view value) {
  // The first word names the encoding; a comment or word after it does not
  // change it ("base64 (checked)").
  value = TrimWhiteSpace(value);
  const size_t wordEnd = value.find_first_of(" \t\r\n(");
  if (wordEnd != std::string_view::npos) value = value.substr(0, wordEnd);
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
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // Padding ends a group: two or three sextets still stand for one or
      // two bytes.
      if (count >= 2) *write++ = static_cast<char>(saved >> (6 * count - 8));
      if (count == 3) *write++ = static_cast<char>(saved >> 2);
      count = 0;
      saved = 0;
      if (!MoreBase64Follows(text, i + 1)) break;
      continue;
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
  AppendQuotedPrintable(text, /*relayBlanks=*/true, out);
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
  AppendQuotedPrintable(text, /*relayBlanks=*/false, &out);
  return out;
}

}  // namespace sigspam
