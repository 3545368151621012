#include "analysis/mime/header_text.h"

#include <cctype>
#include <cstdint>

#include "analysis/mime/text_scan.h"
#include "analysis/mime/transfer_decoding.h"
#include "platform/charset.h"

namespace sigspam {
namespace {

struct EncodedWord {
  std::string_view charset;  // language suffix ("*en") removed
  char encoding;             // 'b' or 'q'
  std::string_view payload;
  size_t length;  // of the whole word, "=?" through "?="
};

// Reads an encoded word "=?charset?b|q?payload?=" at the start of `text`.
bool ReadEncodedWord(std::string_view text, EncodedWord* word) {
  if (text.size() < 8 || text[0] != '=' || text[1] != '?') return false;
  const size_t charsetEnd = text.find('?', 2);
  if (charsetEnd == std::string_view::npos || charsetEnd == 2) return false;
  if (charsetEnd + 3 > text.size() || text[charsetEnd + 2] != '?') return false;
  const char encoding = LowerAscii(text[charsetEnd + 1]);
  if (encoding != 'b' && encoding != 'q') return false;
  const size_t payloadStart = charsetEnd + 3;
  const size_t close = text.find("?=", payloadStart);
  if (close == std::string_view::npos) return false;
  std::string_view charset = text.substr(2, charsetEnd - 2);
  const size_t star = charset.find('*');
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  for (char c : text.substr(0, close)) {
    if (IsLinearWhiteSpace(c)) return false;
  }
  word->charset = charset;
  word->encoding = encoding;
  word->payload = text.substr(payloadStart, close - payloadStart);
  word->length = close + 2;
  return true;
}

void AppendQDecoded(std::string_view payload, std::string* out) {
  for (size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    if (c == '_') {
      out->push_back(' ');
    } else if (c == '=' && i + 2 < payload.size() &&
               std::isxdigit(static_cast<unsigned char>(payload[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(payload[i + 2]))) {
      const auto hex = [](char h) { return h <= '9' ? h - '0' : (LowerAscii(h) - 'a' + 10); };
      out->push_back(static_cast<char>(hex(payload[i + 1]) << 4 | hex(payload[i + 2])));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
}

// A run of encoded words of one charset: decoded together, so that a
// character split across two words comes out whole.
void AppendCharsetRun(std::string_view charset, const std::string& bytes, std::string* out) {
  std::string converted;
  size_t invalid = 0;
  if (ConvertCharsetReplacing(bytes, charset, "UTF-8", &converted, &invalid)) {
    out->append(converted);
  } else {
    out->append(EightBitToUtf8(bytes));
  }
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    uint32_t value = c & (0x3f >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      value = value << 6 | (next & 0x3f);
    }
    if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

std::string EightBitToUtf8(std::string_view text) {
  if (IsAscii(text) || IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xc0 | u >> 6));
      out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
    }
  }
  return out;
}

std::string DecodeHeaderTextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Bytes of the encoded words met since the last other text, with their
  // charset; white space seen after an encoded word, held back until it is
  // known whether another encoded word follows.
  std::string runBytes;
  std::string_view runCharset;
  bool inRun = false;
  std::string_view pendingSpace;
  std::string_view plainStart;  // start of plain text not yet flushed
  const auto flushRun = [&] {
    if (inRun) AppendCharsetRun(runCharset, runBytes, &out);
    inRun = false;
    runBytes.clear();
  };
  const auto appendPlain = [&](std::string_view plain) {
    if (plain.empty()) return;
    flushRun();
    out.append(pendingSpace);
    pendingSpace = {};
    out.append(EightBitToUtf8(plain));
  };

  size_t i = 0;
  while (i < text.size()) {
    // White space: held back while an encoded word may follow.
    size_t j = i;
    while (j < text.size() && IsLinearWhiteSpace(text[j])) ++j;
    if (j > i) {
      if (inRun) {
        pendingSpace = text.substr(i, j - i);
      } else {
        out.append(text.substr(i, j - i));
      }
      i = j;
      continue;
    }
    // A word: up to the next white space, with encoded words found
    // anywhere inside it.
    size_t wordEnd = i;
    while (wordEnd < text.size() && !IsLinearWhiteSpace(text[wordEnd])) ++wordEnd;
    size_t plainFrom = i;
    size_t k = i;
    while (k < wordEnd) {
      EncodedWord word;
      if (text[k] == '=' && k + 1 < wordEnd && text[k + 1] == '?' &&
          ReadEncodedWord(text.substr(k, wordEnd - k), &word)) {
        appendPlain(text.substr(plainFrom, k - plainFrom));
        if (inRun && !EqualsIgnoreCase(runCharset, word.charset)) flushRun();
        pendingSpace = {};
        if (!inRun) {
          inRun = true;
          runCharset = word.charset;
        }
        if (word.encoding == 'b') {
          AppendBase64Decoded(word.payload, &runBytes);
        } else {
          AppendQDecoded(word.payload, &runBytes);
        }
        k += word.length;
        plainFrom = k;
      } else {
        ++k;
      }
    }
    appendPlain(text.substr(plainFrom, wordEnd - plainFrom));
    i = wordEnd;
  }
  flushRun();
  out.append(pendingSpace);
  return out;
}

std::string Utf8ToWindows1252OrKeep(std::string text) {
  if (IsAscii(text)) return text;
  std::string converted;
  if (ConvertToWindows1252(text, "UTF-8", &converted)) return converted;
  return text;
}

}  // namespace sigspam
