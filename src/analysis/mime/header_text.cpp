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

// Reads an encoded word "=?charset?b|q?payload?=" at offset `start` of
// `text`. The charset and the encoding hold no white space; the payload
// may hold blanks (mailers write them, and fold long words there), which
// mail readers decode through.
// `closes` finds the "?=" that ends the word.
bool ReadEncodedWord(std::string_view text, size_t start, ForwardFinder* closes,
                     EncodedWord* word) {
  if (text.size() - start < 8 || text[start] != '=' || text[start + 1] != '?') return false;
  size_t charsetEnd = start + 2;
  while (charsetEnd < text.size() && text[charsetEnd] != '?' &&
         !IsLinearWhiteSpace(text[charsetEnd])) {
    ++charsetEnd;
  }
  if (charsetEnd >= text.size() || text[charsetEnd] != '?' || charsetEnd == start + 2) {
    return false;
  }
  if (charsetEnd + 3 > text.size() || text[charsetEnd + 2] != '?') return false;
  const char encoding = LowerAscii(text[charsetEnd + 1]);
  if (encoding != 'b' && encoding != 'q') return false;
  const size_t payloadStart = charsetEnd + 3;
  const size_t close = closes->From(payloadStart);
  if (close == std::string_view::npos) return false;
  std::string_view charset = text.substr(start + 2, charsetEnd - start - 2);
  const size_t star = charset.find('*');
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  word->charset = charset;
  word->encoding = encoding;
  word->payload = text.substr(payloadStart, close - payloadStart);
  word->length = close + 2 - start;
  return true;
}

bool IsWhiteSpace(std::string_view text) {
  for (char c : text) {
    if (!IsLinearWhiteSpace(c)) return false;
  }
  return true;
}

// Plain header text in UTF-8, word by word: each word is kept when it is
// UTF-8 already and read as ISO-8859-1 otherwise, so one word in either
// form does not decide for the others.
void AppendEightBitWords(std::string_view text, std::string* out) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    const bool space = IsLinearWhiteSpace(text[i]);
    while (j < text.size() && IsLinearWhiteSpace(text[j]) == space) ++j;
    const std::string_view piece = text.substr(i, j - i);
    if (space) {
      out->append(piece);
    } else {
      out->append(EightBitToUtf8(piece));
    }
    i = j;
  }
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
  // charset.
  std::string runBytes;
  std::string_view runCharset;
  bool inRun = false;
  const auto flushRun = [&] {
    if (inRun) AppendCharsetRun(runCharset, runBytes, &out);
    inRun = false;
    runBytes.clear();
  };
  // Text between encoded words: white space between two of them is
  // dropped; any other text ends the run and is kept.
  const auto appendPlain = [&](std::string_view plain, bool beforeEncodedWord) {
    if (inRun && beforeEncodedWord && IsWhiteSpace(plain)) return;
    flushRun();
    AppendEightBitWords(plain, &out);
  };

  ForwardFinder closes(text, "?=");
  size_t plainFrom = 0;
  size_t k = 0;
  while (k < text.size()) {
    EncodedWord word;
    if (text[k] != '=' || k + 1 >= text.size() || text[k + 1] != '?' ||
        !ReadEncodedWord(text, k, &closes, &word)) {
      ++k;
      continue;
    }
    appendPlain(text.substr(plainFrom, k - plainFrom), /*beforeEncodedWord=*/true);
    if (inRun && !EqualsIgnoreCase(runCharset, word.charset)) flushRun();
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
  }
  appendPlain(text.substr(plainFrom), /*beforeEncodedWord=*/false);
  flushRun();
  return out;
}

std::string Utf8ToWindows1252OrKeep(std::string text) {
  if (IsAscii(text)) return text;
  std::string converted;
  if (ConvertToWindows1252(text, "UTF-8", &converted)) return converted;
  return text;
}

}  // namespace sigspam
