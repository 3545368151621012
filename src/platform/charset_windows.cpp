// Charset conversion through the system's code pages: the source text to
// UTF-16 with MultiByteToWideChar, then to the target with
// WideCharToMultiByte. MIME charset names are mapped to code page numbers
// by the table below; a name it lacks is an unknown charset.
#if defined(_WIN32)

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/charset.h"

namespace sigspam {
namespace {

constexpr size_t kMaxCharsetName = 64;

// US-ASCII is checked here: the system's code page 20127 strips the high
// bit of 8-bit bytes instead of refusing them.
constexpr UINT kAscii = 0xFFFFFFFF;

struct CodePageName {
  const char* name;  // lower case, without "-", "_" and " "
  UINT codePage;
};

// The charsets mail declares, under the spellings it uses.
constexpr CodePageName kCodePages[] = {
    {"utf8", CP_UTF8},     {"usascii", kAscii},   {"ascii", kAscii},     {"ansix3.41968", kAscii},
    {"iso88591", 28591},   {"latin1", 28591},     {"iso88592", 28592},   {"latin2", 28592},
    {"iso88593", 28593},   {"iso88594", 28594},   {"iso88595", 28595},   {"iso88596", 28596},
    {"iso88597", 28597},   {"iso88598", 28598},   {"iso88598i", 38598},  {"iso88599", 28599},
    {"latin5", 28599},     {"iso885913", 28603},  {"iso885915", 28605},  {"latin9", 28605},
    {"windows1250", 1250}, {"windows1251", 1251}, {"windows1252", 1252}, {"windows1253", 1253},
    {"windows1254", 1254}, {"windows1255", 1255}, {"windows1256", 1256}, {"windows1257", 1257},
    {"windows1258", 1258}, {"cp1250", 1250},      {"cp1251", 1251},      {"cp1252", 1252},
    {"cp1253", 1253},      {"cp1254", 1254},      {"cp1255", 1255},      {"cp1256", 1256},
    {"cp1257", 1257},      {"cp1258", 1258},      {"windows874", 874},   {"tis620", 874},
    {"cp874", 874},        {"koi8r", 20866},      {"koi8u", 21866},      {"cp866", 866},
    {"ibm866", 866},       {"cp850", 850},        {"ibm850", 850},       {"cp437", 437},
    {"ibm437", 437},       {"gb2312", 936},       {"gbk", 936},          {"cp936", 936},
    {"xgbk", 936},         {"gb18030", 54936},    {"big5", 950},         {"big5hkscs", 950},
    {"cp950", 950},        {"shiftjis", 932},     {"sjis", 932},         {"xsjis", 932},
    {"cp932", 932},        {"windows31j", 932},   {"eucjp", 20932},      {"iso2022jp", 50220},
    {"euckr", 949},        {"ksc56011987", 949},  {"cp949", 949},        {"utf7", CP_UTF7},
};

// Code pages whose conversion keeps a shift state or that the system
// converts only without error checking: they take no MB_ERR_INVALID_CHARS.
bool TakesNoErrorFlag(UINT codePage) {
  return codePage == CP_UTF7 || (codePage >= 50220 && codePage <= 50229);
}

bool LookUpCodePage(std::string_view charset, UINT* codePage) {
  if (charset.empty() || charset.size() > kMaxCharsetName) return false;
  std::string key;
  for (char c : charset) {
    if (c == '-' || c == '_' || c == ' ') continue;
    if (c == '\0') return false;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  for (const CodePageName& entry : kCodePages) {
    if (key == entry.name) {
      *codePage = entry.codePage;
      return true;
    }
  }
  return false;
}

// Source bytes to UTF-16. Strict: false on any malformed or cut-short
// character.
bool ToWide(const char* text, size_t size, UINT codePage, std::wstring* wide) {
  wide->clear();
  if (size == 0) return true;
  if (size > static_cast<size_t>(INT32_MAX)) return false;
  if (codePage == kAscii) {
    wide->reserve(size);
    for (size_t i = 0; i < size; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80) return false;
      wide->push_back(static_cast<wchar_t>(c));
    }
    return true;
  }
  const DWORD flags = TakesNoErrorFlag(codePage) ? 0 : MB_ERR_INVALID_CHARS;
  const int length = static_cast<int>(size);
  const int needed = MultiByteToWideChar(codePage, flags, text, length, nullptr, 0);
  if (needed <= 0) return false;
  wide->resize(static_cast<size_t>(needed));
  return MultiByteToWideChar(codePage, flags, text, length, wide->data(), needed) == needed;
}

// UTF-16 to the target. Strict: false when some character has no form in
// it (no best-fit look-alikes, no default character).
bool FromWide(const std::wstring& wide, UINT codePage, std::string* out) {
  out->clear();
  if (wide.empty()) return true;
  const int length = static_cast<int>(wide.size());
  if (codePage == kAscii) {
    for (wchar_t c : wide) {
      if (c >= 0x80) return false;
      out->push_back(static_cast<char>(c));
    }
    return true;
  }
  // UTF-8 takes neither the flag nor the default-character report.
  const bool unicode = codePage == CP_UTF8 || codePage == CP_UTF7;
  const DWORD flags = unicode ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultPtr = unicode ? nullptr : &usedDefault;
  const int needed = WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr,
                                         usedDefaultPtr);
  if (needed <= 0 || usedDefault) return false;
  out->resize(static_cast<size_t>(needed));
  const int written = WideCharToMultiByte(codePage, flags, wide.data(), length, out->data(), needed,
                                          nullptr, usedDefaultPtr);
  return written == needed && !usedDefault;
}

// The longest character of the code page, in bytes.
size_t MaxCharacterSize(UINT codePage) {
  if (codePage == CP_UTF8) return 4;
  if (codePage == kAscii) return 1;
  CPINFO info;
  if (!GetCPInfo(codePage, &info)) return 4;
  return info.MaxCharSize > 0 ? info.MaxCharSize : 1;
}

}  // namespace

bool ConvertCharset(std::string_view text, std::string_view charset, const char* target,
                    std::string* out) {
  out->clear();
  UINT from = 0;
  UINT to = 0;
  if (!LookUpCodePage(charset, &from) || !LookUpCodePage(target, &to)) return false;
  std::wstring wide;
  if (!ToWide(text.data(), text.size(), from, &wide)) return false;
  return FromWide(wide, to, out);
}

bool ConvertCharsetReplacing(std::string_view text, std::string_view charset, const char* target,
                             std::string* out, size_t* invalid) {
  out->clear();
  *invalid = 0;
  UINT from = 0;
  UINT to = 0;
  if (!LookUpCodePage(charset, &from) || !LookUpCodePage(target, &to)) return false;
  std::wstring wide;
  if (ToWide(text.data(), text.size(), from, &wide)) {
    if (FromWide(wide, to, out)) return true;
  }
  // Character by character: the longest prefix (up to the code page's
  // longest character) that converts is one character; a byte that starts
  // none becomes "?". Stateful code pages never get here: the system
  // converts them without error checking.
  out->clear();
  const size_t longest = MaxCharacterSize(from);
  std::string piece;
  size_t i = 0;
  while (i < text.size()) {
    size_t taken = 0;
    for (size_t n = 1; n <= longest && i + n <= text.size(); ++n) {
      if (ToWide(text.data() + i, n, from, &wide) && FromWide(wide, to, &piece)) {
        taken = n;
        break;
      }
    }
    if (taken == 0) {
      ++*invalid;
      out->push_back('?');
      ++i;
      continue;
    }
    out->append(piece);
    i += taken;
  }
  return true;
}

}  // namespace sigspam

#endif  // _WIN32
