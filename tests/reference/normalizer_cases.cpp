/*
 * Produces inputs for the normaliser's tests. SplitMessage turns a raw message into body text plus
 * the To, Cc, From and Reply-To fields, and NormalizerCaseGenerator builds random NormalizerInput
 * records from fixed tables of words, separators, tags, entity names, percent escapes and URL
 * starts. The generator's only state is a splitmix64 counter set by the constructor, so a seed
 * replays the same sequence of cases as long as the calls come in the same order. Next and
 * NextText mix general pieces; NextCrowded fills the address fields with many short, overlapping
 * entries and omitted texts.
 */
#include "reference/normalizer_cases.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace sigspam::testing {
namespace {

// Compares header names byte by byte after ASCII lower-casing; lengths must match first, so "to"
// never matches "toast", while "Reply-To" equals "reply-to".
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Several entries, such as "amp", "lt", "href", "src", "hm" and "action", also occur inside tags,
// references and URLs, so plain words can sit next to or inside markup.
const std::vector<std::string> kWords = {
    "hello", "click", "here",   "free",   "viagra",  "money", "www", "com",  "http",
    "the",   "a",     "x",      "Q",      "Buy NOW", "mail",  "gif", "src",  "href",
    "img",   "hm",    "action", "google", "amp",     "lt",    "gt",  "semi", "nbsp",
    "head",  "style", "xml",    "object", "1",       "0",     "42",  "255",  "x41"};

// A single space is listed twice, so it holds two of the indices drawn from.
const std::vector<std::string> kSeparators = {
    " ",  " ",  "  ", "\t", "\r", "\n", "\r\n", "\n\n", "(", ")", "{",  "}", "[", "]",
    "[]", "{}", "<",  ">",  ";",  "&",  "#",    "%",    "=", "'", "\"", "?", "@", "/",
    "!",  "$",  ".",  ",",  "-",  "_",  "\\",   "|",    "~", "`", "^",  "*", "+", ":"};

// Besides well-formed tags the table holds upper-case forms, tags with line breaks inside,
// unterminated openers such as "<a", bare brackets, and halves like "<he" and "ad>" that form a
// tag only when two pieces happen to meet.
const std::vector<std::string> kTags = {"<b>",
                                        "</b>",
                                        "<br>",
                                        "<BR>",
                                        "<p class=x>",
                                        "</p>",
                                        "<html>",
                                        "<body bgcolor=\"#ffffff\">",
                                        "<a href>",
                                        "<a href=\"\">",
                                        "<a href=''>",
                                        "<a  href=x>",
                                        "<a class=x href=y>",
                                        "</a>",
                                        "<img>",
                                        "<IMG>",
                                        "<img alt=a>",
                                        "<img width=1 src = 'pic.gif' height=2>",
                                        "<img src=>",
                                        "<img a=b src>",
                                        "<!-- a > b -->",
                                        "<script>var x=1;</script>",
                                        "<<b>",
                                        "<a",
                                        "<img",
                                        "<head>",
                                        "</head>",
                                        "<HEAD><TITLE>t</TITLE></HEAD>",
                                        "<header>",
                                        "<he",
                                        "ad>",
                                        "</he",
                                        "<style type=text/css>",
                                        "</style>",
                                        "<sty",
                                        "le>",
                                        "<xml>",
                                        "</xml>",
                                        "<object data=x>",
                                        "</object>",
                                        "</obj",
                                        "ect>",
                                        "<font\nface=arial>",
                                        "<a\nhref=x>",
                                        "<a href=\r\n'y'>",
                                        "<img\r\nsrc=z>",
                                        ">",
                                        "<",
                                        "<>",
                                        "< a href=x>",
                                        "<(head>",
                                        "<h{ead>",
                                        "</he)ad>",
                                        "<sty(le>",
                                        "<(a href=(x)>"};

// Named table entries (and a few that are not in it), without "&" and ";".
const std::vector<std::string> kNames = {
    "sp",     "excl",   "quot",   "num",    "dollar", "percnt", "amp",    "apos",   "lpar",
    "rpar",   "ast",    "plus",   "comma",  "hyphen", "minus",  "period", "sol",    "colon",
    "semi",   "lt",     "glt",    "equals", "gt",     "quest",  "commat", "lsqb",   "bsol",
    "rsqb",   "circ",   "lowbar", "horbar", "shy",    "grave",  "lcub",   "verbar", "rcub",
    "tilde",  "ndash",  "mdash",  "trade",  "nbsp",   "iexcl",  "cent",   "pound",  "curren",
    "yen",    "sect",   "uml",    "copy",   "reg",    "plusmn", "para",   "middot", "cedil",
    "iquest", "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "times",  "oslash", "ugrave",
    "uacute", "uuml",   "yacute", "szlig",  "divide", "thorn",  "yuml",   "ordf",   "sup3",
    "sup2",   "sup1",   "deg",    "raquo",  "laquo",  "frasl",  "foo",    "ampx",   "",
    "euro",   "hellip"};

// Includes upper-case hex, escapes with too few digits ("%", "%2") and double escapes: decoding
// "%25" in "%2526amp%3b" yields "%", leaving "%26amp;".
const std::vector<std::string> kEscapes = {"%3a",
                                           "%2f",
                                           "%2e",
                                           "%2d",
                                           "%2a",
                                           "%21",
                                           "%40",
                                           "%23",
                                           "%24",
                                           "%5e",
                                           "%25",
                                           "%26amp%3b",
                                           "%2b",
                                           "%28",
                                           "%29",
                                           "%3d",
                                           "%7c",
                                           "%5c",
                                           "%7e",
                                           "%60",
                                           "%22",
                                           "%3b",
                                           "%3f",
                                           "%26lt%3b",
                                           "%26gt%3b",
                                           "%2526amp%3b",
                                           "%253b",
                                           "%252b",
                                           "%253a",
                                           "%2525",
                                           "%%3b3b",
                                           "%20",
                                           "%",
                                           "%2",
                                           "%3B",
                                           "%26AMP%3B",
                                           "%26lt%3b%26gt%3b"};

// The empty start, the quotes and the space let a URL body follow an attribute or other text with
// no scheme at all.
const std::vector<std::string> kUrlStarts = {"http://",
                                             "https://",
                                             "",
                                             "http://www.google.com/url?q=",
                                             "www.google.com/",
                                             "http://x.com/?hm___action=",
                                             "hm___action",
                                             "mailto:",
                                             "/buy?now=1",
                                             "'",
                                             "\"",
                                             " "};

}  // namespace

// The header ends at the first blank line; without one the whole message is header and the text is
// empty. For "To: a\n\nhi", headerEnd is 5, bodyStart is 7 and the text is "hi".
NormalizerInput SplitMessage(const std::string& message) {
  NormalizerInput input;
  size_t headerEnd = message.find("\n\n");
  const size_t bodyStart = headerEnd == std::string::npos ? message.size() : headerEnd + 2;
  if (headerEnd == std::string::npos) headerEnd = message.size();
  input.text = message.substr(bodyStart);
  std::string* current = nullptr;
  size_t pos = 0;
  while (pos < headerEnd) {
    size_t end = message.find('\n', pos);
    // The last header line ends at headerEnd rather than at the blank line's newline, so it never
    // includes the blank line.
    if (end == std::string::npos || end > headerEnd) end = headerEnd;
    const std::string_view line(message.data() + pos, end - pos);
    pos = end + 1;
    // A folded line is appended as it stands, leading white space kept and no newline added; it is
    // dropped when the line before was not a wanted field or was a repeated one.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (current != nullptr) current->append(line);
      continue;
    }
    current = nullptr;
    const size_t colon = line.find(':');
    // A line without a colon is skipped and also ends any continuation, since current was reset
    // above.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string* field = nullptr;
    if (SameName(name, "to")) field = &input.to;
    if (SameName(name, "cc")) field = &input.cc;
    if (SameName(name, "from")) field = &input.from;
    if (SameName(name, "reply-to")) field = &input.replyTo;
    // Only the first non-empty value of each field is kept: a second "To:" is ignored with its
    // continuations, but if the first "To:" was empty, a later one fills the field.
    if (field == nullptr || !field->empty()) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
    field->assign(value);
    current = field;
  }
  // Address fields reach the engine as C strings.
  for (std::string* field : {&input.to, &input.cc, &input.from, &input.replyTo}) {
    // Everything from the first NUL byte on is cut, as a C string would end there.
    const size_t nul = field->find('\0');
    if (nul != std::string::npos) field->resize(nul);
  }
  return input;
}

std::vector<std::string> SampleOmittedTexts() {
  // A small fixed set of omitted texts covering words, a URL start, a line break, a tag and a lone
  // ampersand.
  return {"click here", "unsubscribe", "nbsp", "http://", "\n\n", "the ", "<br>", "&"};
}

NormalizerCaseGenerator::NormalizerCaseGenerator(uint64_t seed) : state_(seed) {}

uint64_t NormalizerCaseGenerator::Random() {
  // splitmix64: the same sequence on every platform.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  // Each call adds the same fixed increment to the state before mixing, so the n-th value depends
  // only on the seed and n.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string NormalizerCaseGenerator::RandomCase(std::string s) {
  // Mode 1 upper-cases every byte, mode 2 each byte for which Chance(50) holds, and modes 0 and 3
  // leave the string as it is.
  const int mode = static_cast<int>(Below(4));
  for (char& c : s) {
    if (mode == 1 || (mode == 2 && Chance(50)))
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

std::string NormalizerCaseGenerator::NumericReference() {
  std::string s = "&#";
  // "x", "X" and zeros in any order: only an "x" right after "&#" goes, and
  // only zeros after that.
  static const char* const kPrefixes[] = {"x", "X", "0", "00", "000"};
  // No prefix unless Below(4) yields 0; then 1 to 3 prefixes are drawn, repeats allowed, so
  // "&#x0X" can occur.
  const size_t prefixes = Below(4) == 0 ? Below(3) + 1 : 0;
  for (size_t i = 0; i < prefixes; ++i) s += kPrefixes[Below(std::size(kPrefixes))];
  // Form 0 gives hex digits, 1 to 3 a linking code, 4 codes 0 to 39, 5 codes 250 to 269, 6 codes
  // 8000 to 8499 and 7 to 9 codes 32 to 255.
  const int form = static_cast<int>(Below(10));
  if (form == 0) {
    // Hexadecimal digits, letters included: never decoded as such.
    static const char kHex[] = "0123456789abcdefABCDEF";
    const size_t digits = Below(4) + 1;
    // sizeof minus one drops the terminating NUL, leaving the 22 digit characters to draw from.
    for (size_t i = 0; i < digits; ++i) s += kHex[Below(sizeof(kHex) - 1)];
  } else {
    int code;
    if (form <= 3) {
      // The codes whose bytes can form further references.
      static const int kLinking[] = {35, 38, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 59};
      code = kLinking[Below(std::size(kLinking))];
    } else if (form == 4) {
      code = static_cast<int>(Below(40));
    } else if (form == 5) {
      code = 250 + static_cast<int>(Below(20));
    } else if (form == 6) {
      code = 8000 + static_cast<int>(Below(500));
    } else {
      code = 32 + static_cast<int>(Below(224));
    }
    // Form 8 adds its number only when Chance(50) holds; otherwise the reference has no digits at
    // all.
    if (form != 8 || Chance(50)) s += std::to_string(code);
  }
  // The terminating ';' is left off whenever Chance(10) holds.
  if (!Chance(10)) s += ';';
  return s;
}

std::string NormalizerCaseGenerator::ReferenceSoup() {
  // Short runs of the bytes references are made of, where decoding one
  // reference completes another (for example "&#38;#65;" or "&amp;lt&semi;").
  static const char* const kBits[] = {
      "&",         "#",     ";",       "&#",     "&#38;",  "&#35;",   "&#59;", "&#48;", "&#49;",
      "&#50;",     "&#51;", "&#52;",   "&#53;",  "&#54;",  "&#55;",   "&#56;", "&#57;", "&#65;",
      "&#97;",     "&#0;",  "&#x",     "1",      "2",      "3",       "4",     "5",     "6",
      "7",         "9",     "0",       "00",     "&amp;",  "&semi;",  "amp;",  "semi;", "lt",
      "lt;",       "gt;",   "dollar;", "bsol",   "tilde;", "cedil;",  "quot;", "&sup",  "sup2;",
      "&#38;amp;", "&#59;", "&amp;#",  "&#x26;", "&#x3b;", "&#0038;", "&#038;"};
  std::string s;
  // Two to seven bits are joined, drawn with repeats, so the same bit can follow itself.
  const size_t count = Below(6) + 2;
  for (size_t i = 0; i < count; ++i) s += kBits[Below(std::size(kBits))];
  return s;
}

std::string NormalizerCaseGenerator::NestedMarkup() {
  // An opening marker split around a whole block, so that deleting the
  // inner block forms a new opening marker across the join.
  static const char* const kPairs[][2] = {
      {"<head", "</head>"}, {"<style", "</style>"}, {"<xml", "</xml>"}, {"<object", "</object>"}};
  // Outer and inner are drawn independently and can be the same pair.
  const auto& outer = kPairs[Below(std::size(kPairs))];
  const auto& inner = kPairs[Below(std::size(kPairs))];
  const std::string open = outer[0];
  // The cut lies from 1 to size - 1, so both halves are non-empty: "<head" with cut 2 and inner
  // "<style" gives "<h<style>x</style>ead>y", and deleting "<style>x</style>" leaves "<head>y".
  const size_t cut = Below(open.size() - 1) + 1;
  std::string s = open.substr(0, cut) + inner[0] + ">x" + inner[1] + open.substr(cut) + ">y";
  // Either closing tag may be missing or both present, and RandomCase can upper-case the result.
  if (Chance(70)) s += outer[1];
  if (Chance(30)) s += inner[1];
  return RandomCase(s);
}

std::string NormalizerCaseGenerator::NamedReference() {
  std::string s;
  // Optional escaped ampersands ahead of the reference itself.
  if (Chance(20)) s += "&amp;";
  if (Chance(5)) s += "&amp;amp;";
  // kNames holds the empty string, which leaves a bare "&" before the terminator, and names that
  // are not entries, such as "foo" and "ampx".
  s += "&" + kNames[Below(kNames.size())];
  // The terminator is "&semi;", "&amp;semi;", ";" or, when Chance(8) holds in the last test,
  // nothing.
  if (Chance(10)) {
    s += "&semi;";
  } else if (Chance(10)) {
    s += "&amp;semi;";
  } else if (!Chance(8)) {
    s += ";";
  }
  return RandomCase(s);
}

std::string NormalizerCaseGenerator::Url() {
  std::string s = kUrlStarts[Below(kUrlStarts.size())];
  // Zero to five parts follow the start; case 6 is the only value that reaches the default branch.
  const size_t parts = Below(6);
  for (size_t i = 0; i < parts; ++i) {
    switch (Below(7)) {
      case 0:
        s += kEscapes[Below(kEscapes.size())];
        break;
      case 1:
        s += kWords[Below(kWords.size())];
        break;
      case 2:
        s += "?";
        break;
      case 3:
        s += "hm___action=";
        break;
      case 4:
        s += "www.google.com/";
        break;
      case 5:
        s += "/";
        break;
      default:
        s += kSeparators[Below(kSeparators.size())];
        break;
    }
  }
  return s;
}

std::string NormalizerCaseGenerator::Address() {
  static const std::vector<std::string> kLocals = {"john", "a",   "info", "x.y", "sales",
                                                   "j o",  "Bob", "ab",   "jo"};
  static const std::vector<std::string> kDomains = {"example.com", "b.c", "mail.example.org", "x",
                                                    "com"};
  std::string s = kLocals[Below(kLocals.size())];
  // The "@" is omitted when Chance(10) holds; otherwise the domain is left empty when Chance(90)
  // fails, so "john@" can occur.
  if (!Chance(10)) s += "@" + (Chance(90) ? kDomains[Below(kDomains.size())] : std::string());
  return s;
}

std::string NormalizerCaseGenerator::Field(const std::vector<std::string>& addresses) {
  // An empty field skips RandomCase and draws fewer numbers from the generator.
  if (Chance(30)) return std::string();
  std::string s;
  const size_t entries = Below(3) + 1;
  for (size_t i = 0; i < entries; ++i) {
    // Between entries, and sometimes before the first, goes ";", "," or ";,".
    if (i > 0 || Chance(10)) s += Chance(50) ? ";" : (Chance(50) ? "," : ";,");
    const std::string& address = addresses[Below(addresses.size())];
    // Case 3 repeats the address inside a quoted name with a tab, and case 4 leaves the angle
    // bracket unclosed.
    switch (Below(6)) {
      case 0:
        s += "Some Name <" + address + ">";
        break;
      case 1:
        s += "<" + address + ">";
        break;
      case 2:
        s += " " + address + " ";
        break;
      case 3:
        s += "\"Name\t" + address + "\" <" + address + ">";
        break;
      case 4:
        s += "x <" + address;
        break;
      default:
        s += address;
        break;
    }
  }
  if (Chance(10)) s += ";";
  return RandomCase(s);
}

std::string NormalizerCaseGenerator::Piece(const std::vector<std::string>& addresses) {
  // Seventeen slots: words, separators and tags take two each, cases 6 to 15 one each, and the
  // default covers slot 16 alone.
  switch (Below(17)) {
    case 0:
    case 1:
      return RandomCase(kWords[Below(kWords.size())]);
    case 2:
    case 3:
      return kSeparators[Below(kSeparators.size())];
    case 4:
    case 5:
      return RandomCase(kTags[Below(kTags.size())]);
    case 6:
      return NumericReference();
    case 7:
      return NamedReference();
    case 8: {
      const char* kinds[] = {
          "<a href=", "<A HREF=", "<img src=", "<a href=\"", "<a href='", "<img border=0 src=\""};
      std::string s = kinds[Below(std::size(kinds))] + Url();
      // When Chance(70) holds the link gets a closing "\">" or ">"; otherwise it runs straight
      // into the next piece.
      if (Chance(70)) s += Chance(50) ? "\">" : ">";
      return s;
    }
    case 9:
      return Url();
    case 10:
      return RandomCase(addresses[Below(addresses.size())]);
    case 11: {
      std::string s;
      const size_t count = Below(3) + 1;
      // One to three bytes from 0x80 to 0xFF.
      for (size_t i = 0; i < count; ++i) s += static_cast<char>(0x80 + Below(0x80));
      return s;
    }
    case 12:
      // A single control byte from 0x00 to 0x1F, NUL included; the text keeps it.
      return std::string(1, static_cast<char>(Below(0x20)));
    case 13:
      return ReferenceSoup();
    case 14:
      return NestedMarkup();
    case 15: {
      // An address, its local part or its domain written into itself: its
      // removal forms it again across the join.
      std::string address = addresses[Below(addresses.size())];
      const size_t at = address.find('@');
      if (at != std::string::npos && Chance(60)) {
        address = Chance(50) ? address.substr(0, at) : address.substr(at + 1);
      }
      // Spaces are removed first, so the local part "j o" becomes "jo".
      address.erase(std::remove(address.begin(), address.end(), ' '), address.end());
      const size_t cut = Below(address.size() + 1);
      // With "john" and cut 2 this gives "jojohnhn": removing the inner "john" joins "jo" and "hn"
      // into "john" again.
      return RandomCase(address.substr(0, cut) + address + address.substr(cut));
    }
    default:
      return kEscapes[Below(kEscapes.size())];
  }
}

std::string NormalizerCaseGenerator::NextText() {
  // The two addresses feed only the pieces; NextText sets no fields and no omitted texts.
  std::vector<std::string> addresses = {Address(), Address()};
  std::string text;
  const size_t pieces = Below(40) + 1;
  for (size_t i = 0; i < pieces; ++i) text += Piece(addresses);
  return text;
}

NormalizerInput NormalizerCaseGenerator::Next() {
  NormalizerInput input;
  // The same three addresses feed the text pieces and all four fields, so field values recur in
  // the text.
  std::vector<std::string> addresses = {Address(), Address(), Address()};
  const size_t pieces = Below(40) + 1;
  for (size_t i = 0; i < pieces; ++i) input.text += Piece(addresses);
  input.to = Field(addresses);
  input.cc = Field(addresses);
  input.from = Field(addresses);
  input.replyTo = Field(addresses);
  // Address fields are C strings.
  for (std::string* field : {&input.to, &input.cc, &input.from, &input.replyTo}) {
    // Only the four address fields are cut at a NUL; a control byte from Piece stays in the text.
    const size_t nul = field->find('\0');
    if (nul != std::string::npos) field->resize(nul);
  }
  if (Chance(40)) {
    // Sometimes many, so that the search for many texts at once runs too.
    const size_t count = Chance(10) ? 20 : Below(3) + 1;
    for (size_t i = 0; i < count; ++i) {
      std::string omitted = Piece(addresses);
      for (char& c : omitted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      input.omittedTexts.push_back(omitted);
    }
    if (Chance(10)) input.omittedTexts.push_back(std::string());  // removes nothing
  }
  return input;
}

std::string NormalizerCaseGenerator::Letters(size_t count) {
  // Few letters, so that short texts recur inside longer ones.
  static const char kLetters[] = "abx1";
  std::string s;
  // sizeof minus one drops the terminating NUL, leaving the four characters "abx1".
  for (size_t i = 0; i < count; ++i) s += kLetters[Below(sizeof(kLetters) - 1)];
  return s;
}

std::string NormalizerCaseGenerator::CrowdedEntry() {
  std::string local = Letters(Below(4) + 1);
  if (Chance(10)) return local;  // no "@": the entry is its own local part
  // Returns a local part ending in a bare "@" when Chance(5) holds.
  if (Chance(5)) return local + "@";
  std::string domain = Letters(Below(3) + 1);
  // The domain has 1 to 3 letters and, when Chance(60) holds, a second dotted label of 1 to 3
  // letters.
  if (Chance(60)) domain += "." + Letters(Below(3) + 1);
  return local + "@" + domain;
}

std::string NormalizerCaseGenerator::CrowdedField(const std::vector<std::string>& entries,
                                                  size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) s += Chance(50) ? ", " : ";";
    const std::string& entry = entries[Below(entries.size())];
    // Eight slots: case 0 wraps the entry in a name and angle brackets, case 1 recases it, and the
    // other six add it plain.
    switch (Below(8)) {
      case 0:
        s += "N" + Letters(2) + " <" + entry + ">";  // only the name is removed
        break;
      case 1:
        s += RandomCase(entry);
        break;
      default:
        s += entry;
        break;
    }
  }
  return s;
}

std::string NormalizerCaseGenerator::CrowdedPiece(const std::vector<std::string>& entries) {
  std::string entry = entries[Below(entries.size())];
  const size_t at = entry.find('@');
  switch (Below(10)) {
    case 0:
    case 1:
    case 2:
      return entry;
    case 3:
    case 4:
      // A local part or a domain.
      return at == std::string::npos ? entry
                                     : (Chance(50) ? entry.substr(0, at) : entry.substr(at + 1));
    case 5: {
      // Written into itself: its removal forms it again across the join.
      const size_t cut = Below(entry.size() + 1);
      // With "ab" and cut 1 this gives "aabb", which becomes "ab" once the inner "ab" is removed.
      return entry.substr(0, cut) + entry + entry.substr(cut);
    }
    case 6: {
      // Split around another entry: removing that one joins the halves.
      const size_t cut = Below(entry.size() + 1);
      // With "ab@x", cut 2 and another entry "b1", this gives "abb1@x"; removing "b1" joins the
      // halves into "ab@x".
      return entry.substr(0, cut) + entries[Below(entries.size())] + entry.substr(cut);
    }
    case 7:
      return kSeparators[Below(kSeparators.size())];
    case 8:
      return Letters(Below(3) + 1);
    default:
      // Slot 9 falls back to a general Piece, using the crowded entries as its address list.
      return Piece(entries);
  }
}

NormalizerInput NormalizerCaseGenerator::NextCrowded(size_t textSize) {
  NormalizerInput input;
  std::vector<std::string> entries;
  // Twenty to 319 entries, drawn with repeats.
  const size_t count = Below(300) + 20;
  for (size_t i = 0; i < count; ++i) entries.push_back(CrowdedEntry());
  // To and Cc take from one entry up to the pool's size, From one or two, and Reply-To one or
  // none.
  input.to = CrowdedField(entries, Below(count) + 1);
  input.cc = CrowdedField(entries, Below(count) + 1);
  input.from = CrowdedField(entries, Below(2) + 1);
  input.replyTo = Chance(50) ? CrowdedField(entries, 1) : std::string();
  while (input.text.size() < textSize) input.text += CrowdedPiece(entries);
  if (Chance(30)) {
    // Twenty to 99 omitted texts, each a short letter run or a crowded piece, lower-cased byte by
    // byte.
    const size_t omissions = Below(80) + 20;
    for (size_t i = 0; i < omissions; ++i) {
      std::string omitted = Below(2) == 0 ? Letters(Below(3) + 1) : CrowdedPiece(entries);
      for (char& c : omitted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      input.omittedTexts.push_back(omitted);
    }
  }
  return input;
}

}  // namespace sigspam::testing
