/*
 * Parses Content-Type and Content-Disposition header values without copying. Tokens and parameter
 * texts are returned as views into the value. ParseMediaType and ParseDisposition split off the
 * leading token and leave everything from the first ";" as a parameter text. FindParameter then
 * walks that text one "name=value" at a time, using ReadParameter and SkipToNextParameter. It also
 * joins any RFC 2231 continuation pieces for the requested name.
 */
#include "analysis/mime/content_type.h"

#include <cstdlib>

#include "analysis/mime/text_scan.h"

namespace sigspam {
namespace {

// Token bytes are printable ASCII other than the MIME specials; "/" and "=" are excluded here,
// unlike in the address parser.
bool IsTokenByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= ' ' || u == 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

// Skips blanks, line ends and (nested) comments.
void SkipCommentsAndSpace(std::string_view text, size_t* pos) {
  size_t i = *pos;
  while (i < text.size()) {
    if (IsLinearWhiteSpace(text[i])) {
      ++i;
    } else if (text[i] == '(') {
      // Depth counts open parentheses, so "(a (b) c)" is skipped whole; a comment that is never
      // closed runs to the end of the text.
      int depth = 0;
      while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          i += 2;
          continue;
        }
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
        ++i;
      }
    } else {
      break;
    }
  }
  *pos = i;
}

// Returns an empty view when the byte at *pos is not a token byte, leaving *pos where it was.
std::string_view ReadToken(std::string_view text, size_t* pos) {
  const size_t start = *pos;
  while (*pos < text.size() && IsTokenByte(text[*pos])) ++*pos;
  return text.substr(start, *pos - start);
}

// Returns -1 for a non-hex byte, which tells AppendPercentDecoded to copy the "%" literally.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendPercentDecoded(std::string_view text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two hex digits after it: "a%41b" gives "aAb", while "a%4" and "a%zz" are copied
    // as they stand.
    if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out->push_back(static_cast<char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2])));
      i += 2;
    } else {
      out->push_back(text[i]);
    }
  }
}

// Reads one "name=value" at *pos (after its ";"); the value unquoted.
bool ReadParameter(std::string_view text, size_t* pos, std::string_view* name, std::string* value) {
  SkipCommentsAndSpace(text, pos);
  const size_t nameStart = *pos;
  // The name runs to "=", ";" or a blank; a name with no "=" after it returns false, with an empty
  // value.
  while (*pos < text.size() && text[*pos] != '=' && text[*pos] != ';' &&
         !IsLinearWhiteSpace(text[*pos])) {
    ++*pos;
  }
  *name = text.substr(nameStart, *pos - nameStart);
  SkipCommentsAndSpace(text, pos);
  value->clear();
  if (*pos >= text.size() || text[*pos] != '=') return false;
  ++*pos;
  SkipCommentsAndSpace(text, pos);
  // Inside quotes a backslash makes the next byte literal: "\"a\\\"b\"" yields a"b. A missing
  // closing quote takes the rest of the text.
  if (*pos < text.size() && text[*pos] == '"') {
    ++*pos;
    while (*pos < text.size() && text[*pos] != '"') {
      if (text[*pos] == '\\' && *pos + 1 < text.size()) ++*pos;
      value->push_back(text[*pos]);
      ++*pos;
    }
    if (*pos < text.size()) ++*pos;
    return true;
  }
  // Unquoted: a token by the rules, but mailers put "=" and "/" in
  // unquoted boundaries; read to the next ";" or blank.
  const size_t start = *pos;
  while (*pos < text.size() && text[*pos] != ';' && !IsLinearWhiteSpace(text[*pos])) ++*pos;
  value->assign(text.substr(start, *pos - start));
  return true;
}

// Moves *pos past the next ";" (or to the end).
void SkipToNextParameter(std::string_view text, size_t* pos) {
  // Quotes are tracked so that a ";" inside a quoted value does not end the parameter.
  bool quoted = false;
  while (*pos < text.size()) {
    const char c = text[*pos];
    if (c == '"') quoted = !quoted;
    if (c == '\\' && quoted) ++*pos;
    ++*pos;
    if (c == ';' && !quoted) return;
  }
}

}  // namespace

// Type and subtype compare without regard to case; the wildcard applies only to the subtype.
bool MediaType::Is(std::string_view t, std::string_view s) const {
  return EqualsIgnoreCase(type, t) && (s == "*" || EqualsIgnoreCase(subtype, s));
}

MediaType ParseMediaType(std::string_view value) {
  MediaType media;
  size_t pos = 0;
  SkipCommentsAndSpace(value, &pos);
  media.type = ReadToken(value, &pos);
  SkipCommentsAndSpace(value, &pos);
  // A blank or comment is allowed on either side of the "/", as in "text / html".
  if (pos < value.size() && value[pos] == '/') {
    ++pos;
    SkipCommentsAndSpace(value, &pos);
    media.subtype = ReadToken(value, &pos);
  }
  // Examples: "text" becomes text/plain, "multipart" becomes multipart/mixed, and "image" or an
  // empty value becomes application/octet-stream.
  if (media.subtype.empty()) {
    if (EqualsIgnoreCase(media.type, "text")) {
      media.subtype = "plain";
    } else if (EqualsIgnoreCase(media.type, "multipart")) {
      media.subtype = "mixed";
    } else {
      media.type = "application";
      media.subtype = "octet-stream";
    }
  }
  // The parameters start at the first ";" after the type, with the ";" kept, so FindParameter
  // skips it.
  const size_t semicolon = value.find(';', pos);
  media.parameters =
      semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon);
  return media;
}

// The token is returned in its original case and may be empty; an absent ";" leaves *parameters
// empty.
std::string_view ParseDisposition(std::string_view value, std::string_view* parameters) {
  size_t pos = 0;
  SkipCommentsAndSpace(value, &pos);
  const std::string_view token = ReadToken(value, &pos);
  const size_t semicolon = value.find(';', pos);
  *parameters = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon);
  return token;
}

// A plain name=value wins over starred pieces no matter where each appears; the pieces are used
// only when no plain value is found.
bool FindParameter(std::string_view parameters, std::string_view name, std::string* value) {
  value->clear();
  size_t pos = 0;
  bool found = false;
  std::string extended;  // RFC 2231 pieces, joined in order of appearance
  bool haveExtended = false;
  std::string piece;
  while (pos < parameters.size()) {
    // Steps over the separator that SkipToNextParameter has not consumed, such as the leading ";"
    // of the text.
    if (parameters[pos] == ';') ++pos;
    std::string_view key;
    const size_t before = pos;
    const bool hasValue = ReadParameter(parameters, &pos, &key, &piece);
    if (hasValue) {
      if (EqualsIgnoreCase(key, name)) {
        // When a name appears twice, the first value is kept.
        if (!found) *value = piece;
        found = true;
      } else if (StartsWithIgnoreCase(key, name) && key.size() > name.size() &&
                 key[name.size()] == '*') {
        // name*, name*N or name*N*: the starred forms are percent-encoded,
        // the first of them after a charset'language' prefix.
        const std::string_view rest = key.substr(name.size());
        // A trailing "*" marks a percent-encoded piece: title*0*=us-ascii''a%20b adds "a b", and
        // title*1=c adds "c".
        const bool encoded = rest.back() == '*';
        std::string_view text = piece;
        // Only the unnumbered piece or piece 0 carries the charset'language' prefix, and it is cut
        // only when both quotes are present.
        if (encoded && (rest == "*" || rest == "*0*")) {
          const size_t first = text.find('\'');
          const size_t second =
              first == std::string_view::npos ? first : text.find('\'', first + 1);
          if (second != std::string_view::npos) text = text.substr(second + 1);
        }
        if (encoded) {
          AppendPercentDecoded(text, &extended);
        } else {
          extended.append(text);
        }
        haveExtended = true;
      }
    }
    // When ReadParameter did not advance, one byte is stepped over so the loop always makes
    // progress.
    if (pos == before) {
      // An empty parameter (";;") names nothing; the next one follows it.
      if (parameters[pos] == ';') continue;
      ++pos;
    }
    SkipToNextParameter(parameters, &pos);
  }
  // The joined extended pieces stand in for the value only when the plain name never appeared.
  if (!found && haveExtended) {
    *value = std::move(extended);
    return true;
  }
  return found;
}

}  // namespace sigspam
