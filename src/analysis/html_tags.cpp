#include "analysis/html_tags.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/text_primitives.h"
#include "analysis/text_strip.h"
#include "analysis/vector_kernels.h"

namespace sigspam {
namespace {

// ---------------------------------------------------------------------------
// URL escapes of link targets.

struct EscapeRow {
  std::string_view text;
  char byte;
};

// Applied to a link target in this order.
constexpr EscapeRow kUrlEscapes[] = {
    {"%3a", ':'},      {"%2f", '/'},       {"%2e", '.'},  {"%2d", '-'}, {"%2a", '*'},
    {"%21", '!'},      {"%40", '@'},       {"%23", '#'},  {"%24", '$'}, {"%5e", '^'},
    {"%25", '%'},      {"%26amp%3b", '&'}, {"%2b", '+'},  {"%28", '('}, {"%29", ')'},
    {"%3d", '='},      {"%7c", '|'},       {"%5c", '\\'}, {"%7e", '~'}, {"%60", '`'},
    {"%7e", '~'},      {"%22", '"'},       {"%3b", ';'},  {"%3f", '?'}, {"%26lt%3b", '<'},
    {"%26gt%3b", '>'},
};
static_assert(std::size(kUrlEscapes) == 26);

// How the rows combine, and why two passes reproduce the 26 in-order
// replacements:
// - Every escape text starts with "%", and the only row whose byte can be
//   part of an escape text is row 11 ("%25" to "%"). Rows 1-11 therefore
//   act in one pass (their occurrences cannot overlap: each is "%" and two
//   characters that are not "%"), and an escape that a "%" of row 11 forms
//   is decoded only by a later row, in the second pass.
// - Rows 12-24 then act in one pass; at each "%" row 12 is tried first,
//   since it runs before the short row 23 ("%3b") that its own text holds.
// - Rows 25 and 26 end in "%3b", which row 23 has already replaced
//   everywhere (no later byte forms it again), so they never apply: a link
//   yields no "<" or ">" through them.
constexpr size_t kFirstPassEnd = 11;   // rows 1..11
constexpr size_t kLongRow = 11;        // index of row 12
constexpr size_t kSecondPassEnd = 24;  // rows 13..24
static_assert(kUrlEscapes[kFirstPassEnd - 1].byte == '%');
static_assert(kUrlEscapes[kLongRow].text.size() == 9);
static_assert(kUrlEscapes[22].text == "%3b" && kUrlEscapes[24].text.ends_with("%3b") &&
              kUrlEscapes[25].text.ends_with("%3b"));
constexpr bool ShortRowsOnly(size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (kUrlEscapes[i].text.size() != 3 || kUrlEscapes[i].byte == '%') return false;
  }
  return true;
}
static_assert(ShortRowsOnly(0, kFirstPassEnd - 1) && ShortRowsOnly(kLongRow + 1, kSecondPassEnd));

constexpr int HexValue(char c) {
  return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<int8_t>(HexValue(static_cast<char>(c)));
  return table;
}();

// The bytes of the short rows in [from, to), indexed by the values of the
// two hex digits after "%" (escape texts hold lower-case hex digits only);
// 0 where no row matches. The first row of a text wins.
constexpr std::array<char, 256> MakeEscapeTable(size_t from, size_t to) {
  std::array<char, 256> table{};
  for (size_t i = from; i < to; ++i) {
    const std::string_view text = kUrlEscapes[i].text;
    if (HexValue(text[1]) < 0 || HexValue(text[2]) < 0) throw "escape text is not hex";
    char& slot = table[HexValue(text[1]) * 16 + HexValue(text[2])];
    if (slot == 0) slot = kUrlEscapes[i].byte;
  }
  return table;
}

constexpr std::array<char, 256> kFirstPassEscapes = MakeEscapeTable(0, kFirstPassEnd);
constexpr std::array<char, 256> kSecondPassEscapes = MakeEscapeTable(kLongRow + 1, kSecondPassEnd);

// The byte of the table's row matching "%" x y, or 0.
inline char ShortEscape(const std::array<char, 256>& table, char x, char y) {
  const int high = kHexValue[static_cast<unsigned char>(x)];
  const int low = kHexValue[static_cast<unsigned char>(y)];
  return (high | low) < 0 ? 0 : table[high * 16 + low];
}

// One pass of escape decoding over `value`, appended to `out`: at each "%",
// `longText` (if any) is tried first, then the short rows of `table`.
void DecodeEscapePass(std::string_view value, const std::array<char, 256>& table,
                      std::string_view longText, char longByte, std::string* out) {
  size_t i = 0;
  while (i < value.size()) {
    const void* hit = std::memchr(value.data() + i, '%', value.size() - i);
    const size_t pct =
        hit ? static_cast<size_t>(static_cast<const char*>(hit) - value.data()) : value.size();
    out->append(value.data() + i, pct - i);
    i = pct;
    if (i == value.size()) break;
    if (!longText.empty() && value.size() - i >= longText.size() && value[i + 1] == longText[1] &&
        std::memcmp(value.data() + i, longText.data(), longText.size()) == 0) {
      out->push_back(longByte);
      i += longText.size();
      continue;
    }
    if (i + 2 < value.size()) {
      const char byte = ShortEscape(table, value[i + 1], value[i + 2]);
      if (byte != 0) {
        out->push_back(byte);
        i += 3;
        continue;
      }
    }
    out->push_back('%');
    ++i;
  }
}

void AppendUnescaped(std::string_view value, std::string* out) {
  if (std::memchr(value.data(), '%', value.size()) == nullptr) {
    out->append(value);
    return;
  }
  static thread_local std::string first;
  first.clear();
  DecodeEscapePass(value, kFirstPassEscapes, std::string_view(), 0, &first);
  DecodeEscapePass(first, kSecondPassEscapes, kUrlEscapes[kLongRow].text,
                   kUrlEscapes[kLongRow].byte, out);
}

// ---------------------------------------------------------------------------
// Tag replacement.

constexpr std::string_view kLinkPrefix = "a href";
constexpr std::string_view kImagePrefix = "img";
constexpr std::string_view kImageAttribute = "src";
constexpr std::string_view kLinkParameter = "hm___action";

std::string_view WithoutLeadingSpaces(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v;
}

bool IsValueDelimiter(char c) { return c == '\'' || c == '"' || c == ' '; }

// Skips leading delimiters and keeps the bytes up to the next one; a value
// of nothing but delimiters stays as it is.
std::string_view Tokenise(std::string_view v) {
  size_t start = 0;
  while (start < v.size() && IsValueDelimiter(v[start])) ++start;
  if (start == v.size()) return v;
  size_t end = start;
  while (end < v.size() && !IsValueDelimiter(v[end])) ++end;
  return v.substr(start, end - start);
}

// The text after the first "=" at or after `from` (the whole tag without one).
std::string_view AttributeValue(std::string_view tag, size_t from) {
  const size_t eq = tag.find('=', from);
  return eq == std::string_view::npos ? tag : tag.substr(eq + 1);
}

void AppendLinkReplacement(std::string_view tag, std::string* out) {
  std::string_view value = Tokenise(WithoutLeadingSpaces(AttributeValue(tag, kLinkPrefix.size())));
  const size_t action = FindBytes(value, kLinkParameter);
  if (action != std::string_view::npos) {
    // The parameter's name and the byte after it (normally "=") go, with
    // everything before them.
    const size_t keep = action + kLinkParameter.size() + 1;
    value = keep <= value.size() ? value.substr(keep) : std::string_view();
  }
  const size_t fragment = FindBytes(value, kRedirectorFragment);
  if (fragment != std::string_view::npos) {
    const size_t query = value.find('?', fragment);
    if (query != std::string_view::npos) value = value.substr(query);
  }
  // Unescaping turns every escape into one byte, so it never empties a value.
  if (value.empty()) return;
  out->push_back('(');
  AppendUnescaped(value, out);
  out->push_back(')');
}

void AppendImageReplacement(std::string_view tag, std::string* out) {
  const size_t src = tag.find(kImageAttribute);
  const std::string_view value =
      Tokenise(WithoutLeadingSpaces(AttributeValue(tag, src == std::string_view::npos ? 0 : src)));
  if (value.empty()) return;
  out->push_back('{');
  out->append(value);
  out->push_back('}');
}

enum class TagKind { kOther, kLink, kImage };

// Classifies the tag held in [begin, end) as it reads with CR and LF removed.
TagKind ClassifyTag(const char* begin, const char* end) {
  char head[6];
  size_t count = 0;
  for (const char* p = begin; p < end && count < sizeof(head); ++p) {
    if (*p == '\r' || *p == '\n') continue;
    if (count == 0 && *p != 'a' && *p != 'i') return TagKind::kOther;
    head[count++] = *p;
  }
  const std::string_view start(head, count);
  if (start.starts_with(kLinkPrefix)) return TagKind::kLink;
  if (start.starts_with(kImagePrefix)) return TagKind::kImage;
  return TagKind::kOther;
}

// Position of the first `c` in [p, p + n), or n.
inline size_t FindByte(const char* p, size_t n, char c) {
  size_t i = 0;
#if defined(__SSE2__)
  // Tags are short: an inline scan beats a library call per tag.
  const __m128i wanted = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == c) return i;
  }
  return n;
}

// Whether `s` holds a CR or an LF.
inline bool HoldsLineBreak(std::string_view s) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))) !=
        0) {
      return true;
    }
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') return true;
  }
  return false;
}

void AppendWithoutLineBreaks(const char* begin, const char* end, std::string* out) {
  for (const char* p = begin; p < end; ++p) {
    if (*p != '\r' && *p != '\n') out->push_back(*p);
  }
}

// ---------------------------------------------------------------------------
// Output: CR and LF dropped, then "[]" removed, then "{}" removed (each as
// a left-to-right replacement without rescanning), then, when kStrip is
// set, the final strip. The two pair removals are run as small state
// machines in series, so every byte passes through all stages in one go.

enum ByteClass : uint8_t { kInvisible = 0, kDropped = 1, kKept = 2, kBracket = 3 };

template <bool kStrip>
constexpr std::array<uint8_t, 256> MakeClassTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (kStrip && kFinalStripBytes[c]) ? kDropped : kKept;
  }
  table['\r'] = kInvisible;
  table['\n'] = kInvisible;
  table['['] = kBracket;
  table[']'] = kBracket;
  table['{'] = kBracket;
  table['}'] = kBracket;
  return table;
}

// Writes into the text's own buffer: the output never runs ahead of the
// input consumed (a replacement is never longer than the tag it replaces),
// so every byte is read before its place is written.
template <bool kStrip>
class Output {
 public:
  explicit Output(char* start) : start_(start), write_(start) {}

  // Bytes from elsewhere (a replacement), one at a time.
  void Put(std::string_view bytes) {
    for (char c : bytes) PutOne(c);
  }

  void PutOne(char c) {
    const uint8_t kind = kClass[static_cast<unsigned char>(c)];
    if (__builtin_expect(held_ != 0 || kind == kBracket, 0)) {
      if (kind != kInvisible) write_ = PushFirst(c, write_, &held_);
      return;
    }
    // Written always, kept only when the position advances: no branch on
    // the byte's class.
    *write_ = c;
    write_ += kind == kKept ? 1 : 0;
  }

  // The vector filter may write directly while no pair stage holds a byte.
  bool Idle() const { return held_ == 0; }
  char** WritePointer() { return &write_; }

  // Releases what the pair stages still hold; returns the output length.
  size_t Finish() {
    char* o = write_;
    uint8_t held = held_;
    if (held & kHeldBracket) {
      held &= ~kHeldBracket;
      o = PushSecond('[', o, &held);
    }
    if (held & kHeldBrace) o = Emit('{', o);
    return static_cast<size_t>(o - start_);
  }

 private:
  static constexpr std::array<uint8_t, 256> kClass = MakeClassTable<kStrip>();
  static constexpr uint8_t kHeldBracket = 1;  // a "[" waits for "]"
  static constexpr uint8_t kHeldBrace = 2;    // a "{" waits for "}"

  // "[]" removal.
  static char* PushFirst(char c, char* o, uint8_t* held) {
    if (*held & kHeldBracket) {
      *held &= ~kHeldBracket;
      if (c == ']') return o;
      o = PushSecond('[', o, held);
    }
    if (c == '[') {
      *held |= kHeldBracket;
      return o;
    }
    return PushSecond(c, o, held);
  }

  // "{}" removal.
  static char* PushSecond(char c, char* o, uint8_t* held) {
    if (*held & kHeldBrace) {
      *held &= ~kHeldBrace;
      if (c == '}') return o;
      o = Emit('{', o);
    }
    if (c == '{') {
      *held |= kHeldBrace;
      return o;
    }
    return Emit(c, o);
  }

  static char* Emit(char c, char* o) {
    if (!kStrip || !kFinalStripBytes[static_cast<unsigned char>(c)]) *o++ = c;
    return o;
  }

  char* start_;
  char* write_;
  uint8_t held_ = 0;
};

template <bool kStrip>
void RewriteTagsWith(std::string* text) {
  char* d = text->data();
  const size_t n = text->size();
  Output<kStrip> out(d);
  constexpr TagTextMode kMode = kStrip ? TagTextMode::kStrip : TagTextMode::kLineBreaks;
  // A "<" opens a tag only when a ">" follows it somewhere: from the last
  // ">" on, no "<" does.
  const size_t lastClose = std::string_view(d, n).rfind('>');
  size_t noTagFrom = lastClose != std::string_view::npos ? lastClose : 0;
  size_t read = 0;
  bool inTag = false;  // inside an ordinary tag that the filter is deleting
  // Bytes of the last replacement from its first "<" on; they come before
  // d[read] and open the next tag. The scratch strings are kept per thread,
  // so that a call allocates nothing once they have grown.
  static thread_local std::string carry, tagBytes, replacement;
  carry.clear();
  for (;;) {
    std::string_view tag;
    TagKind kind;
    if (carry.empty()) {
      if (out.Idle())
        read = TagTextBlocks(kMode, d, read, n, noTagFrom, out.WritePointer(), &inTag);
      if (inTag) {
        // Before noTagFrom every "<" has its ">".
        read += FindByte(d + read, n - read, '>') + 1;
        inTag = false;
        continue;
      }
      if (read >= n) break;
      // Byte by byte up to the next tag, for what the filter left.
      const size_t stop = std::min(n, read + 32);
      while (read < stop && (d[read] != '<' || read >= noTagFrom)) out.PutOne(d[read++]);
      if (read == stop) continue;
      const size_t open = read;
      const size_t close = open + 1 + FindByte(d + open + 1, n - open - 1, '>');
      read = close + 1;
      kind = ClassifyTag(d + open + 1, d + close);
      if (kind == TagKind::kOther) continue;  // replaced by nothing
      tag = std::string_view(d + open + 1, close - open - 1);
      if (HoldsLineBreak(tag)) {
        tagBytes.clear();
        AppendWithoutLineBreaks(tag.data(), tag.data() + tag.size(), &tagBytes);
        tag = tagBytes;
      }
    } else {
      // A replacement never holds ">" (its bytes come from inside a tag, and
      // no escape that yields ">" can apply), so the tag it opens ends at the
      // next ">" of the text.
      assert(carry.find('>') == std::string::npos);
      const size_t close = read + FindByte(d + read, n - read, '>');
      if (close >= n) {
        // No tag any more: the rest is text.
        out.Put(carry);
        carry.clear();
        noTagFrom = 0;
        continue;
      }
      tagBytes.assign(carry, 1);
      AppendWithoutLineBreaks(d + read, d + close, &tagBytes);
      carry.clear();
      read = close + 1;
      tag = tagBytes;
      kind = ClassifyTag(tag.data(), tag.data() + tag.size());
    }
    replacement.clear();
    if (kind == TagKind::kLink) {
      AppendLinkReplacement(tag, &replacement);
    } else if (kind == TagKind::kImage) {
      AppendImageReplacement(tag, &replacement);
    }
    // The search resumes at the start of the replacement: a "<" inside it
    // opens the next tag.
    const size_t lt = replacement.find('<');
    if (lt == std::string::npos) {
      out.Put(replacement);
    } else {
      out.Put(std::string_view(replacement).substr(0, lt));
      carry.assign(replacement, lt);
    }
  }
  text->resize(out.Finish());
}

}  // namespace

void RewriteTags(std::string* text) { RewriteTagsWith<false>(text); }

void RewriteTagsAndStrip(std::string* text) { RewriteTagsWith<true>(text); }

void StripLeadingSpaces(std::string* s) {
  size_t count = 0;
  while (count < s->size() && (*s)[count] == ' ') ++count;
  s->erase(0, count);
}

}  // namespace sigspam
