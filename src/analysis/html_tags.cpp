#include "analysis/html_tags.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "analysis/text_strip.h"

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
    {"%3a", ':'},  {"%2f", '/'},       {"%2e", '.'},  {"%2d", '-'}, {"%2a", '*'},
    {"%21", '!'},  {"%40", '@'},       {"%23", '#'},  {"%24", '$'}, {"%5e", '^'},
    {"%25", '%'},  {"%26amp%3b", '&'}, {"%2b", '+'},  {"%28", '('}, {"%29", ')'},
    {"%3d", '='},  {"%7c", '|'},       {"%5c", '\\'}, {"%7e", '~'}, {"%60", '`'},
    {"%7e", '~'},  {"%22", '"'},       {"%3b", ';'},  {"%3f", '?'}, {"%26lt%3b", '<'},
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

// The byte of the first short row in [from, to) matching "%" x y, or 0.
char ShortEscape(char x, char y, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (kUrlEscapes[i].text[1] == x && kUrlEscapes[i].text[2] == y) return kUrlEscapes[i].byte;
  }
  return 0;
}

void AppendUnescaped(std::string_view value, std::string* out) {
  if (value.find('%') == std::string_view::npos) {
    out->append(value);
    return;
  }
  std::string first;
  first.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const char byte = ShortEscape(value[i + 1], value[i + 2], 0, kFirstPassEnd);
      if (byte != 0) {
        first.push_back(byte);
        i += 3;
        continue;
      }
    }
    first.push_back(value[i++]);
  }
  const std::string_view longText = kUrlEscapes[kLongRow].text;
  const std::string_view rest(first);
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] == '%') {
      if (rest.substr(i, longText.size()) == longText) {
        out->push_back(kUrlEscapes[kLongRow].byte);
        i += longText.size();
        continue;
      }
      if (i + 2 < rest.size()) {
        const char byte = ShortEscape(rest[i + 1], rest[i + 2], kLongRow + 1, kSecondPassEnd);
        if (byte != 0) {
          out->push_back(byte);
          i += 3;
          continue;
        }
      }
    }
    out->push_back(rest[i++]);
  }
}

// ---------------------------------------------------------------------------
// Tag replacement.

constexpr std::string_view kLinkPrefix = "a href";
constexpr std::string_view kImagePrefix = "img";
constexpr std::string_view kImageAttribute = "src";
constexpr std::string_view kLinkParameter = "hm___action";
constexpr std::string_view kValueDelimiters("'\" ", 3);

std::string_view WithoutLeadingSpaces(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v;
}

// Skips leading delimiters and keeps the bytes up to the next one; a value
// of nothing but delimiters stays as it is.
std::string_view Tokenise(std::string_view v) {
  const size_t start = v.find_first_not_of(kValueDelimiters);
  if (start == std::string_view::npos) return v;
  const size_t end = v.find_first_of(kValueDelimiters, start);
  return v.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The text after the first "=" at or after `from` (the whole tag without one).
std::string_view AttributeValue(std::string_view tag, size_t from) {
  const size_t eq = tag.find('=', from);
  return eq == std::string_view::npos ? tag : tag.substr(eq + 1);
}

void AppendLinkReplacement(std::string_view tag, std::string* out) {
  std::string_view value = Tokenise(WithoutLeadingSpaces(AttributeValue(tag, kLinkPrefix.size())));
  const size_t action = value.find(kLinkParameter);
  if (action != std::string_view::npos) {
    // The parameter's name and the byte after it (normally "=") go, with
    // everything before them.
    const size_t keep = action + kLinkParameter.size() + 1;
    value = keep <= value.size() ? value.substr(keep) : std::string_view();
  }
  const size_t fragment = value.find(kRedirectorFragment);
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

template <bool kStrip>
class Output {
 public:
  explicit Output(size_t expected) : buffer_(expected + 8, '\0') {}

  void Put(std::string_view bytes) { Put(bytes.data(), bytes.size()); }

  void Put(const char* p, size_t n) {
    if (write_ + n + 2 > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, write_ + n + 2));
    char* o = buffer_.data() + write_;
    for (size_t i = 0; i < n; ++i) {
      const char c = p[i];
      const uint8_t kind = kClass[static_cast<unsigned char>(c)];
      if (held_ == 0 && kind != kBracket) {
        *o = c;
        o += kind == kKept ? 1 : 0;
        continue;
      }
      if (kind == kInvisible) continue;
      o = PushFirst(c, o);
    }
    write_ = static_cast<size_t>(o - buffer_.data());
  }

  // Releases what the pair stages still hold and hands over the text.
  void Finish(std::string* text) {
    if (write_ + 2 > buffer_.size()) buffer_.resize(write_ + 2);
    char* o = buffer_.data() + write_;
    if (held_ & kHeldBracket) {
      held_ &= ~kHeldBracket;
      o = PushSecond('[', o);
    }
    if (held_ & kHeldBrace) {
      held_ &= ~kHeldBrace;
      o = Emit('{', o);
    }
    buffer_.resize(static_cast<size_t>(o - buffer_.data()));
    text->swap(buffer_);
  }

 private:
  static constexpr std::array<uint8_t, 256> kClass = MakeClassTable<kStrip>();
  static constexpr uint8_t kHeldBracket = 1;  // a "[" waits for "]"
  static constexpr uint8_t kHeldBrace = 2;    // a "{" waits for "}"

  // "[]" removal.
  char* PushFirst(char c, char* o) {
    if (held_ & kHeldBracket) {
      held_ &= ~kHeldBracket;
      if (c == ']') return o;
      o = PushSecond('[', o);
    }
    if (c == '[') {
      held_ |= kHeldBracket;
      return o;
    }
    return PushSecond(c, o);
  }

  // "{}" removal.
  char* PushSecond(char c, char* o) {
    if (held_ & kHeldBrace) {
      held_ &= ~kHeldBrace;
      if (c == '}') return o;
      o = Emit('{', o);
    }
    if (c == '{') {
      held_ |= kHeldBrace;
      return o;
    }
    return Emit(c, o);
  }

  char* Emit(char c, char* o) {
    if (!kStrip || !kFinalStripBytes[static_cast<unsigned char>(c)]) *o++ = c;
    return o;
  }

  std::string buffer_;
  size_t write_ = 0;
  uint8_t held_ = 0;
};

template <bool kStrip>
void RewriteTagsWith(std::string* text) {
  const char* d = text->data();
  const size_t n = text->size();
  Output<kStrip> out(n);
  size_t read = 0;
  // Bytes of the last replacement from its first "<" on; they come before
  // d[read] and open the next tag.
  std::string carry;
  std::string tagBytes;
  std::string replacement;
  for (;;) {
    std::string_view tag;
    TagKind kind;
    if (carry.empty()) {
      const void* lt = std::memchr(d + read, '<', n - read);
      if (lt == nullptr) break;
      const size_t open = static_cast<size_t>(static_cast<const char*>(lt) - d);
      const void* gt = std::memchr(d + open + 1, '>', n - open - 1);
      if (gt == nullptr) break;
      const size_t close = static_cast<size_t>(static_cast<const char*>(gt) - d);
      out.Put(d + read, open - read);
      read = close + 1;
      kind = ClassifyTag(d + open + 1, d + close);
      if (kind == TagKind::kOther) continue;  // replaced by nothing
      tag = std::string_view(d + open + 1, close - open - 1);
      if (tag.find_first_of("\r\n") != std::string_view::npos) {
        tagBytes.clear();
        AppendWithoutLineBreaks(tag.data(), tag.data() + tag.size(), &tagBytes);
        tag = tagBytes;
      }
    } else {
      // A replacement never holds ">" (its bytes come from inside a tag, and
      // no escape that yields ">" can apply), so the tag it opens ends at the
      // next ">" of the text.
      assert(carry.find('>') == std::string::npos);
      const void* gt = std::memchr(d + read, '>', n - read);
      if (gt == nullptr) break;
      const size_t close = static_cast<size_t>(static_cast<const char*>(gt) - d);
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
      out.Put(replacement.data(), lt);
      carry.assign(replacement, lt);
    }
  }
  out.Put(carry);
  out.Put(d + read, n - read);
  out.Finish(text);
}

}  // namespace

void RewriteTags(std::string* text) { RewriteTagsWith<false>(text); }

void RewriteTagsAndStrip(std::string* text) { RewriteTagsWith<true>(text); }

void StripLeadingSpaces(std::string* s) {
  const size_t count = s->find_first_not_of(' ');
  s->erase(0, count == std::string::npos ? s->size() : count);
}

}  // namespace sigspam
