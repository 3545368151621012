/*
 * Reference normaliser that rewrites a text in place through a fixed sequence of whole-text
 * passes: lower-casing, markup-block removal, dropping omitted texts, decoding references,
 * removing address pieces, rewriting tags and stripping bytes. Each pass runs over the result of
 * the one before, so the order in NormalizeText decides the output. Most passes build on
 * ReplaceAll, which resumes after each insertion and so never rescans what it inserted. The tables
 * are read in their written order, and where a text repeats, its first row is the one that
 * matches.
 */
#include "reference/normalizer_reference.h"

#include <cstdio>

namespace sigspam::reference {
namespace {

// One table row: a literal to find and the single byte that replaces it.
struct Row {
  const char* text;
  unsigned char byte;
};

// Named character references, applied in this order; duplicates included.
constexpr Row kNamedEntities[] = {
    {"&sp;", 0x20},     {"&excl;", 0x21},   {"&quot;", 0x22},   {"&num;", 0x23},
    {"&dollar;", 0x24}, {"&percnt;", 0x25}, {"&amp;", 0x26},    {"&apos;", 0x27},
    {"&lpar;", 0x28},   {"&rpar;", 0x29},   {"&ast;", 0x2A},    {"&plus;", 0x2B},
    {"&comma;", 0x2C},  {"&hyphen;", 0x2D}, {"&minus;", 0x2D},  {"&period;", 0x2E},
    {"&sol;", 0x2F},    {"&colon;", 0x3A},  {"&semi;", 0x3B},   {"&lt;", 0x3C},
    {"&glt;", 0x3C},    {"&equals;", 0x3D}, {"&gt;", 0x3E},     {"&quest;", 0x3F},
    {"&commat;", 0x40}, {"&lsqb;", 0x5B},   {"&bsol;", 0x5C},   {"&rsqb;", 0x5D},
    {"&circ;", 0x5E},   {"&lowbar;", 0x5F}, {"&horbar;", 0x5F}, {"&shy;", 0x5F},
    {"&grave;", 0x60},  {"&lcub;", 0x7B},   {"&verbar;", 0x7C}, {"&rcub;", 0x7D},
    {"&tilde;", 0x7E},  {"&ndash;", 0x2D},  {"&mdash;", 0x2D},  {"&trade;", 0x99},
    {"&nbsp;", 0x20},   {"&iexcl;", 0xA1},  {"&cent;", 0xA2},   {"&pound;", 0xA3},
    {"&curren;", 0xA4}, {"&yen;", 0xA5},    {"&sect;", 0xA7},   {"&uml;", 0xA8},
    {"&copy;", 0xA9},   {"&reg;", 0xAE},    {"&plusmn;", 0xB1}, {"&para;", 0xB6},
    {"&middot;", 0xB7}, {"&cedil;", 0xB8},  {"&iquest;", 0xBF}, {"&agrave;", 0xE0},
    {"&aacute;", 0xE1}, {"&acirc;", 0xE2},  {"&atilde;", 0xE3}, {"&auml;", 0xE4},
    {"&aring;", 0xE5},  {"&aelig;", 0xE6},  {"&ccedil;", 0xE7}, {"&egrave;", 0xE8},
    {"&eacute;", 0xE9}, {"&ecirc;", 0xEA},  {"&euml;", 0xEB},   {"&igrave;", 0xEC},
    {"&iacute;", 0xED}, {"&icirc;", 0xEE},  {"&iuml;", 0xEF},   {"&eth;", 0xF0},
    {"&ntilde;", 0xF1}, {"&ograve;", 0xF2}, {"&oacute;", 0xF3}, {"&ocirc;", 0xF4},
    {"&otilde;", 0xF5}, {"&ouml;", 0xF6},   {"&times;", 0xD7},  {"&oslash;", 0xF8},
    {"&ugrave;", 0xF9}, {"&uacute;", 0xFA}, {"&uuml;", 0xFC},   {"&yacute;", 0xFD},
    {"&szlig;", 0xDF},  {"&divide;", 0xF7}, {"&thorn;", 0xFE},  {"&yuml;", 0xFF},
    {"&dollar;", 0x24}, {"&ordf;", 0xAA},   {"&sup3;", 0xB3},   {"&sup2;", 0xB2},
    {"&sup1;", 0xB9},   {"&deg;", 0xB0},    {"&cedil;", 0xB8},  {"&raquo;", 0xBB},
    {"&laquo;", 0xAB},  {"&frasl;", 0x2F},  {"&bsol;", 0x5C},   {"&tilde;", 0x7E},
};
// Keeps the table at exactly 100 rows; adding or removing a row needs this count changed too.
static_assert(sizeof(kNamedEntities) / sizeof(kNamedEntities[0]) == 100);

// URL escapes of link targets, applied in this order.
constexpr Row kUrlEscapes[] = {
    {"%3a", 0x3A},      {"%2f", 0x2F},       {"%2e", 0x2E}, {"%2d", 0x2D}, {"%2a", 0x2A},
    {"%21", 0x21},      {"%40", 0x40},       {"%23", 0x23}, {"%24", 0x24}, {"%5e", 0x5E},
    {"%25", 0x25},      {"%26amp%3b", 0x26}, {"%2b", 0x2B}, {"%28", 0x28}, {"%29", 0x29},
    {"%3d", 0x3D},      {"%7c", 0x7C},       {"%5c", 0x5C}, {"%7e", 0x7E}, {"%60", 0x60},
    {"%7e", 0x7E},      {"%22", 0x22},       {"%3b", 0x3B}, {"%3f", 0x3F}, {"%26lt%3b", 0x3C},
    {"%26gt%3b", 0x3E},
};
static_assert(sizeof(kUrlEscapes) / sizeof(kUrlEscapes[0]) == 26);

// Opening texts carry no '>', so they match tags that have attributes, such as "<style type=x>".
constexpr const char* kMarkupBlocks[4][2] = {
    {"<head", "</head>"}, {"<style", "</style>"}, {"<xml", "</xml>"}, {"<object", "</object>"}};

// Inside a link target, marks a redirector; the target is then cut to its query string.
constexpr char kRedirectorFragment[] = "www.google.com/";

// Bytes FinalStrip removes, written as one literal; the assertion fixes its length at 55 bytes,
// not counting the terminator.
constexpr char kStripSet[] =
    " #%&'*+,-./:;<=>?[]\\^_`|~"
    "\x84\x85\x86\x87\x91\x92\x93\x94\x95\x96\x98\x9E\xA0\xA1\xA6\xA7\xA8\xAB\xAC\xAD\xAF"
    "\xB0\xB1\xB4\xB6\xB7\xB8\xBB\xBF\xF7";
static_assert(sizeof(kStripSet) - 1 == 55);

// Only ASCII A to Z change; bytes of 0x80 and above pass through unchanged.
char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Byte(unsigned char b) { return std::string(1, static_cast<char>(b)); }

// Keeps the bytes up to the first delimiter after skipping leading ones; a
// value of nothing but delimiters stays as it is.
void Tokenise(std::string* value) {
  // Single quote, double quote and space; the explicit length of 3 keeps all three.
  static constexpr std::string_view kDelimiters("'\" ", 3);
  const size_t start = value->find_first_not_of(kDelimiters);
  if (start == std::string::npos) return;
  const size_t end = value->find_first_of(kDelimiters, start);
  *value = value->substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Takes the text between '<' and '>', already lower case, and returns what replaces the whole tag.
std::string TagReplacement(const std::string& tag) {
  if (tag.compare(0, 6, "a href") == 0) {
    const size_t eq = tag.find('=', 6);
    std::string value = eq == std::string::npos ? tag : tag.substr(eq + 1);
    StripLeadingSpaces(&value);
    Tokenise(&value);
    const size_t action = value.find("hm___action");
    if (action != std::string::npos) {
      // The marker has 11 bytes, so adding 12 also skips the one byte after it: "x.hm___action=go"
      // gives "go".
      value = action + 12 <= value.size() ? value.substr(action + 12) : std::string();
    }
    const size_t fragment = value.find(kRedirectorFragment);
    if (fragment != std::string::npos) {
      const size_t query = value.find('?', fragment);
      if (query != std::string::npos) value = value.substr(query);
    }
    // Applied after lower-casing, so only lower-case hex escapes such as "%2f" remain to match.
    for (const Row& row : kUrlEscapes) ReplaceAll(&value, row.text, Byte(row.byte));
    // An empty target leaves nothing; any other target is wrapped in parentheses.
    return value.empty() ? std::string() : "(" + value + ")";
  }
  if (tag.compare(0, 3, "img") == 0) {
    const size_t src = tag.find("src");
    // Takes the first '=' after "src", or the first '=' anywhere if the tag has no "src".
    const size_t eq = src != std::string::npos ? tag.find('=', src) : tag.find('=');
    std::string value = eq == std::string::npos ? tag : tag.substr(eq + 1);
    StripLeadingSpaces(&value);
    Tokenise(&value);
    return value.empty() ? std::string() : "{" + value + "}";
  }
  // Every other tag is removed entirely.
  return std::string();
}

}  // namespace

void ToLowerAscii(std::string* s) {
  for (char& c : *s) c = LowerByte(c);
}

// An empty pattern changes nothing. The search resumes after the inserted text, so matches formed
// across a join are missed: "aabb" with "ab" removed gives "ab".
void ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t p = 0;
  for (;;) {
    const size_t m = s->find(from, p);
    if (m == std::string::npos) return;
    s->replace(m, from.size(), to);
    p = m + to.size();
  }
}

void RemoveCharacters(std::string* s, std::string_view set) {
  std::string result;
  for (char c : *s) {
    if (set.find(c) == std::string_view::npos) result.push_back(c);
  }
  *s = result;
}

// Each round erases from the first opening text to the first closing text after it. With nested
// blocks, "<head a<head b</head>c</head>" leaves "c</head>". An opening text with no closing text
// after it ends the loop, and the rest of the text stays.
void RemoveMarkupBlocks(std::string* text, std::string_view open, std::string_view close) {
  for (;;) {
    const size_t length = text->size();
    const size_t start = text->find(open);
    if (start == std::string::npos) return;
    const size_t end = text->find(close, start + open.size());
    if (end == std::string::npos) return;
    text->erase(start, end + close.size() - start);
    if (text->size() == length) return;
  }
}

// "&#x" only loses its 'x'; the digits after it are not converted.
void NormalizeNumericEntities(std::string* text) {
  ReplaceAll(text, "&#x", "&#");
  while (text->find("&#0") != std::string::npos) ReplaceAll(text, "&#0", "&#");
  // A reference made only of zeros, like "&#000;", ends up as "&#;" and is removed here.
  ReplaceAll(text, "&#;", "");
}

void DecodeEntities(std::string* text) {
  for (int c = 32; c <= 255; ++c) {
    char reference[16];
    std::snprintf(reference, sizeof(reference), "&#%d;", c);
    // The decoded byte is lower-cased, so "&#65;" becomes "a".
    ReplaceAll(text, reference, std::string(1, LowerByte(static_cast<char>(c))));
  }
  // Named references are tried only when the text holds both '&' and ';'.
  if (text->find('&') != std::string::npos && text->find(';') != std::string::npos) {
    for (const Row& row : kNamedEntities) ReplaceAll(text, row.text, Byte(row.byte));
  }
}

void RewriteTags(std::string* text) {
  // Line breaks are removed first, so a tag split across lines still matches as one tag.
  ReplaceAll(text, "\r", "");
  ReplaceAll(text, "\n", "");
  size_t p = 0;
  for (;;) {
    const size_t open = text->find('<', p);
    if (open == std::string::npos) break;
    const size_t close = text->find('>', open + 1);
    // A '<' with no later '>' ends the rewriting, and that tail stays as it is.
    if (close == std::string::npos) break;
    const std::string replacement = TagReplacement(text->substr(open + 1, close - open - 1));
    text->replace(open, close - open + 1, replacement);
    // The search resumes at the replacement's start, so its text is scanned again for '<'.
    p = open;
  }
  // Removes empty pairs that decoding created, for example from "&lsqb;&rsqb;".
  ReplaceAll(text, "[]", "");
  ReplaceAll(text, "{}", "");
}

void StripLeadingSpaces(std::string* s) {
  while (!s->empty() && (*s)[0] == ' ') s->erase(0, 1);
}

void RemoveAddressList(std::string* text, const char* field) {
  std::string copy(field);
  ToLowerAscii(&copy);
  if (copy.empty()) return;
  std::vector<std::string> entries;
  std::string current;
  for (char c : copy) {
    if (c == ';' || c == ',') {
      if (!current.empty()) entries.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) entries.push_back(current);
  for (std::string entry : entries) {
    const size_t lt = entry.find('<');
    if (lt != std::string::npos) {
      const size_t gt = entry.find('>', lt);
      if (gt != std::string::npos) entry.erase(lt, gt - lt + 1);
    }
    RemoveCharacters(&entry, " ");
    const std::string& whole = entry;
    const size_t at = whole.find('@');
    const std::string local = at == std::string::npos ? whole : whole.substr(0, at);
    // An entry without '@' has an empty domain, which ReplaceAll ignores.
    const std::string domain = at == std::string::npos ? std::string() : whole.substr(at + 1);
    ReplaceAll(text, whole, "");
    ReplaceAll(text, local, "");
    ReplaceAll(text, domain, "");
  }
}

void FinalStrip(std::string* text) {
  RemoveCharacters(text, std::string_view(kStripSet, sizeof(kStripSet) - 1));
  std::string low;
  // Bytes 0 to 34 cover the control characters, space, '!' and '"'.
  for (int c = 0; c <= 34; ++c) low.push_back(static_cast<char>(c));
  RemoveCharacters(text, low);
}

// Omitted texts are removed twice, once before decoding and once after tag rewriting, to catch the
// ones that only appear after decoding. Numeric normalisation runs again after decoding, but
// decoding does not: "&amp;#065;" ends as "&#65;". Addresses are removed before tags are
// rewritten, so they also vanish from link targets.
void NormalizeText(std::string* text, const char* to, const char* cc, const char* from,
                   const char* replyTo, const std::vector<std::string>& omittedTexts) {
  ToLowerAscii(text);
  RemoveCharacters(text, "{}()");
  for (const auto& block : kMarkupBlocks) RemoveMarkupBlocks(text, block[0], block[1]);
  for (const std::string& omitted : omittedTexts) ReplaceAll(text, omitted, "");
  NormalizeNumericEntities(text);
  DecodeEntities(text);
  NormalizeNumericEntities(text);
  RemoveAddressList(text, to);
  RemoveAddressList(text, cc);
  RemoveAddressList(text, from);
  RemoveAddressList(text, replyTo);
  RewriteTags(text);
  for (const std::string& omitted : omittedTexts) ReplaceAll(text, omitted, "");
  FinalStrip(text);
}

}  // namespace sigspam::reference
