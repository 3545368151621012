#include "analysis/html_entities.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "analysis/text_primitives.h"

namespace sigspam {
namespace {

// ---------------------------------------------------------------------------
// Why a few passes give the same result as 224 + 100 whole-text passes.
//
// A reference ("&#65;", "&amp;") is an "&", a name or number without "&" or
// ";", and a ";". Two references present in one text never share a byte:
// each begins at an "&" and ends at the first ";" after it, with no other
// "&" in between. Replacing one reference by its byte therefore leaves every
// other reference intact, and a reference that a replacement forms anew must
// contain the byte just written. Such a new reference starts at or before
// that byte, so the replacement pass that wrote it never sees it (the
// search resumes after the byte); a later pass of the fixed order does.
//
// So the order of passes matters only through bytes that can be part of a
// reference: "&", "#", ";" and the digits for numeric references, "&" and
// ";" for named ones. Every other decoded byte is a wall that no reference
// can cross, and references that decode to walls can all be replaced in one
// pass, whatever their codes or rows.
// ---------------------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes a numeric reference is made of.
bool IsNumericReferenceByte(char c) { return IsDigit(c) || c == '&' || c == '#' || c == ';'; }

// Position of the first "&#" at or after `from`, or npos.
size_t FindAmpHash(const std::string& text, size_t from) {
  const char* data = text.data();
  const size_t n = text.size();
  while (from < n) {
    const void* hit = std::memchr(data + from, '&', n - from);
    if (hit == nullptr) return std::string::npos;
    const size_t amp = static_cast<size_t>(static_cast<const char*>(hit) - data);
    if (amp + 1 < n && data[amp + 1] == '#') return amp;
    from = amp + 1;
  }
  return std::string::npos;
}

// If a complete numeric reference "&#N;" with N in 32..255 written without
// leading zeros starts at `amp` (an "&"), returns N and sets *end past its
// ";"; otherwise returns -1.
int ParseNumericReference(const char* data, size_t n, size_t amp, size_t* end) {
  if (amp + 1 >= n || data[amp + 1] != '#') return -1;
  size_t p = amp + 2;
  const size_t first = p;
  int value = 0;
  while (p < n && IsDigit(data[p]) && p - first < 4) {
    value = value * 10 + (data[p] - '0');
    ++p;
  }
  const size_t digits = p - first;
  if (digits == 0 || digits > 3 || data[first] == '0' || p >= n || data[p] != ';') return -1;
  if (value < 32 || value > 255) return -1;
  *end = p + 1;
  return value;
}

// The whole-text definition, one pass per code, on a short stretch.
void DecodeNumericStepByStep(std::string* text) {
  for (int c = 32; c <= 255; ++c) {
    if (text->find("&#") == std::string::npos) return;
    char pattern[8];
    size_t len = 0;
    pattern[len++] = '&';
    pattern[len++] = '#';
    if (c >= 100) pattern[len++] = static_cast<char>('0' + c / 100);
    if (c >= 10) pattern[len++] = static_cast<char>('0' + c / 10 % 10);
    pattern[len++] = static_cast<char>('0' + c % 10);
    pattern[len++] = ';';
    const char byte = LowerAsciiByte(static_cast<char>(c));
    ReplaceAll(text, std::string_view(pattern, len), std::string_view(&byte, 1));
  }
}

void DecodeNumericReferences(std::string* text) {
  size_t amp = FindAmpHash(*text, 0);
  if (amp == std::string::npos) return;
  char* data = text->data();
  const size_t n = text->size();
  // Output positions of references kept for the step-by-step treatment.
  std::vector<size_t> kept;
  size_t write = amp;
  size_t read = amp;
  while (read < n) {
    // data[read] is "&".
    size_t end = 0;
    const int code = ParseNumericReference(data, n, read, &end);
    if (code >= 0) {
      const char byte = LowerAsciiByte(static_cast<char>(code));
      if (!IsNumericReferenceByte(byte)) {
        data[write++] = byte;
      } else {
        // Its byte may take part in a reference formed later in the fixed
        // order; leave it for the step-by-step treatment below.
        kept.push_back(write);
        std::memmove(data + write, data + read, end - read);
        write += end - read;
      }
      read = end;
    } else {
      data[write++] = data[read++];
    }
    const void* hit = read < n ? std::memchr(data + read, '&', n - read) : nullptr;
    const size_t next = hit ? static_cast<size_t>(static_cast<const char*>(hit) - data) : n;
    std::memmove(data + write, data + read, next - read);
    write += next - read;
    read = next;
  }
  text->resize(write);
  if (kept.empty()) return;

  // Every reference that the fixed order could still form lies within a run
  // of reference bytes around a kept reference: the bytes around such a run
  // are walls that never change. Each run gets the step-by-step definition
  // on its own, which equals that definition applied to the whole text.
  std::string out;
  out.reserve(text->size());
  const char* d = text->data();
  const size_t size = text->size();
  size_t last = 0;
  for (size_t pos : kept) {
    if (pos < last) continue;  // inside a run already done
    size_t begin = pos;
    while (begin > last && IsNumericReferenceByte(d[begin - 1])) --begin;
    size_t finish = pos;
    while (finish < size && IsNumericReferenceByte(d[finish])) ++finish;
    out.append(d + last, begin - last);
    std::string run(d + begin, finish - begin);
    DecodeNumericStepByStep(&run);
    out += run;
    last = finish;
  }
  out.append(d + last, size - last);
  text->swap(out);
}

// ---------------------------------------------------------------------------
// Named references.

struct NamedRow {
  std::string_view name;  // without "&" and ";"
  unsigned char byte;
};

// The table in its row order (row = index + 1); duplicate names are kept
// where they stand.
constexpr NamedRow kNamedRows[] = {
    {"sp", 0x20},     {"excl", 0x21},   {"quot", 0x22},   {"num", 0x23},    {"dollar", 0x24},
    {"percnt", 0x25}, {"amp", 0x26},    {"apos", 0x27},   {"lpar", 0x28},   {"rpar", 0x29},
    {"ast", 0x2A},    {"plus", 0x2B},   {"comma", 0x2C},  {"hyphen", 0x2D}, {"minus", 0x2D},
    {"period", 0x2E}, {"sol", 0x2F},    {"colon", 0x3A},  {"semi", 0x3B},   {"lt", 0x3C},
    {"glt", 0x3C},    {"equals", 0x3D}, {"gt", 0x3E},     {"quest", 0x3F},  {"commat", 0x40},
    {"lsqb", 0x5B},   {"bsol", 0x5C},   {"rsqb", 0x5D},   {"circ", 0x5E},   {"lowbar", 0x5F},
    {"horbar", 0x5F}, {"shy", 0x5F},    {"grave", 0x60},  {"lcub", 0x7B},   {"verbar", 0x7C},
    {"rcub", 0x7D},   {"tilde", 0x7E},  {"ndash", 0x2D},  {"mdash", 0x2D},  {"trade", 0x99},
    {"nbsp", 0x20},   {"iexcl", 0xA1},  {"cent", 0xA2},   {"pound", 0xA3},  {"curren", 0xA4},
    {"yen", 0xA5},    {"sect", 0xA7},   {"uml", 0xA8},    {"copy", 0xA9},   {"reg", 0xAE},
    {"plusmn", 0xB1}, {"para", 0xB6},   {"middot", 0xB7}, {"cedil", 0xB8},  {"iquest", 0xBF},
    {"agrave", 0xE0}, {"aacute", 0xE1}, {"acirc", 0xE2},  {"atilde", 0xE3}, {"auml", 0xE4},
    {"aring", 0xE5},  {"aelig", 0xE6},  {"ccedil", 0xE7}, {"egrave", 0xE8}, {"eacute", 0xE9},
    {"ecirc", 0xEA},  {"euml", 0xEB},   {"igrave", 0xEC}, {"iacute", 0xED}, {"icirc", 0xEE},
    {"iuml", 0xEF},   {"eth", 0xF0},    {"ntilde", 0xF1}, {"ograve", 0xF2}, {"oacute", 0xF3},
    {"ocirc", 0xF4},  {"otilde", 0xF5}, {"ouml", 0xF6},   {"times", 0xD7},  {"oslash", 0xF8},
    {"ugrave", 0xF9}, {"uacute", 0xFA}, {"uuml", 0xFC},   {"yacute", 0xFD}, {"szlig", 0xDF},
    {"divide", 0xF7}, {"thorn", 0xFE},  {"yuml", 0xFF},   {"dollar", 0x24}, {"ordf", 0xAA},
    {"sup3", 0xB3},   {"sup2", 0xB2},   {"sup1", 0xB9},   {"deg", 0xB0},    {"cedil", 0xB8},
    {"raquo", 0xBB},  {"laquo", 0xAB},  {"frasl", 0x2F},  {"bsol", 0x5C},   {"tilde", 0x7E},
};
constexpr int kNamedRowCount = static_cast<int>(std::size(kNamedRows));
static_assert(kNamedRowCount == 100);

// Only rows 7 ("&amp;" to "&") and 19 ("&semi;" to ";") write a byte that
// can be part of a named reference; every other row writes a wall. So the
// rows fall into three groups, each of which one pass decodes in full:
//   rows 1-7:   walls, then "&amp;" (its "&" may start a new reference);
//   rows 8-19:  walls, then "&semi;" (its ";" may end a new reference);
//   rows 20-100: walls only.
// A reference formed by the "&" of row 7 is decoded by the first of its
// rows after 7, one formed by the ";" of row 19 by the first after 19 (this
// is where the duplicate rows 89, 95, 99 and 100 take effect).
constexpr int kGroupEnds[] = {7, 19, 100};

constexpr size_t kMaxNameLength = [] {
  size_t longest = 0;
  for (const NamedRow& row : kNamedRows) longest = std::max(longest, row.name.size());
  return longest;
}();
static_assert(kMaxNameLength <= 7);

// A name packed into one integer, for a sorted lookup table.
constexpr uint64_t PackName(std::string_view name) {
  uint64_t key = name.size();
  for (size_t i = 0; i < name.size(); ++i)
    key |= uint64_t(static_cast<unsigned char>(name[i])) << (8 * (i + 1));
  return key;
}

struct NameEntry {
  uint64_t key;
  std::array<uint8_t, 2> rows;  // rows (1-based) holding the name, 0 = none
  unsigned char byte;           // the same for every row of one name
};

constexpr size_t CountDistinctNames() {
  size_t count = 0;
  for (int i = 0; i < kNamedRowCount; ++i) {
    bool seen = false;
    for (int j = 0; j < i; ++j) seen = seen || kNamedRows[j].name == kNamedRows[i].name;
    if (!seen) ++count;
  }
  return count;
}

constexpr size_t kDistinctNames = CountDistinctNames();

constexpr std::array<NameEntry, kDistinctNames> BuildNameTable() {
  std::array<NameEntry, kDistinctNames> table{};
  size_t count = 0;
  for (int i = 0; i < kNamedRowCount; ++i) {
    const uint64_t key = PackName(kNamedRows[i].name);
    size_t slot = 0;
    while (slot < count && table[slot].key != key) ++slot;
    if (slot == count) {
      table[count++] = NameEntry{key, {static_cast<uint8_t>(i + 1), 0}, kNamedRows[i].byte};
    } else {
      // A duplicate row must write the same byte, or the single-byte
      // lookup below would be wrong.
      if (table[slot].byte != kNamedRows[i].byte || table[slot].rows[1] != 0) throw "bad table";
      table[slot].rows[1] = static_cast<uint8_t>(i + 1);
    }
  }
  std::sort(table.begin(), table.end(),
            [](const NameEntry& a, const NameEntry& b) { return a.key < b.key; });
  return table;
}

constexpr std::array<NameEntry, kDistinctNames> kNameTable = BuildNameTable();

const NameEntry* LookUpName(const char* name, size_t length) {
  if (length == 0 || length > kMaxNameLength) return nullptr;
  const uint64_t key = PackName(std::string_view(name, length));
  const auto it = std::lower_bound(kNameTable.begin(), kNameTable.end(), key,
                                   [](const NameEntry& e, uint64_t k) { return e.key < k; });
  return (it != kNameTable.end() && it->key == key) ? &*it : nullptr;
}

// First row of the entry in [lo, hi], or 0.
int RowWithin(const NameEntry& entry, int lo, int hi) {
  for (uint8_t row : entry.rows) {
    if (row != 0 && row >= lo && row <= hi) return row;
  }
  return 0;
}

struct NamedPassResult {
  bool wroteDelimiter = false;  // an "&" or ";" was written
  bool wroteAmpOrHash = false;  // an "&" or "#" was written
  int nextRow = INT_MAX;        // lowest row after hi of a reference left in the text
};

// Decodes, in one pass, every named reference whose name has a row in
// [lo, hi]. References that the pass's own bytes form are not examined.
NamedPassResult DecodeNamedGroup(std::string* text, int lo, int hi) {
  NamedPassResult result;
  char* data = text->data();
  const size_t n = text->size();
  const void* first = std::memchr(data, '&', n);
  if (first == nullptr) return result;
  size_t read = static_cast<size_t>(static_cast<const char*>(first) - data);
  size_t write = read;
  while (read < n) {
    // data[read] is "&"; the name runs to the next "&" or ";".
    size_t p = read + 1;
    const size_t limit = std::min(n, read + 2 + kMaxNameLength);
    while (p < limit && data[p] != '&' && data[p] != ';') ++p;
    const NameEntry* entry =
        (p < n && data[p] == ';') ? LookUpName(data + read + 1, p - read - 1) : nullptr;
    bool decoded = false;
    if (entry != nullptr) {
      if (RowWithin(*entry, lo, hi) != 0) {
        data[write++] = static_cast<char>(entry->byte);
        result.wroteDelimiter = result.wroteDelimiter || entry->byte == '&' || entry->byte == ';';
        result.wroteAmpOrHash = result.wroteAmpOrHash || entry->byte == '&' || entry->byte == '#';
        read = p + 1;
        decoded = true;
      } else {
        const int later = RowWithin(*entry, hi + 1, kNamedRowCount);
        if (later != 0) result.nextRow = std::min(result.nextRow, later);
      }
    }
    if (!decoded) data[write++] = data[read++];
    const void* hit = read < n ? std::memchr(data + read, '&', n - read) : nullptr;
    const size_t next = hit ? static_cast<size_t>(static_cast<const char*>(hit) - data) : n;
    std::memmove(data + write, data + read, next - read);
    write += next - read;
    read = next;
  }
  text->resize(write);
  return result;
}

// Returns whether an "&" or "#" was written.
bool DecodeNamedEntities(std::string* text) {
  int lo = 1;
  bool mustScan = true;  // the text may hold references no pass has seen
  int nextRow = 1;       // lowest row still waited for, when !mustScan
  bool wroteAmpOrHash = false;
  for (int hi : kGroupEnds) {
    if (mustScan || nextRow <= hi) {
      const NamedPassResult result = DecodeNamedGroup(text, lo, hi);
      mustScan = result.wroteDelimiter;
      nextRow = result.nextRow;
      wroteAmpOrHash = wroteAmpOrHash || result.wroteAmpOrHash;
    }
    lo = hi + 1;
  }
  return wroteAmpOrHash;
}

bool HoldsNamedPass(const std::string& text) {
  return text.find('&') != std::string::npos && text.find(';') != std::string::npos;
}

}  // namespace

void NormalizeNumericEntities(std::string* text) {
  // The three definition steps ("&#x" to "&#"; "&#0" to "&#" until none is
  // left; "&#;" removed) all act right after an "&#" pair, and none of them
  // creates a new pair: so one pass per pair applies them in turn.
  size_t amp = FindAmpHash(*text, 0);
  if (amp == std::string::npos) return;
  char* data = text->data();
  const size_t n = text->size();
  size_t write = amp;
  size_t read = amp;
  while (read < n) {
    // data[read..read+2) is "&#".
    size_t p = read + 2;
    if (p < n && data[p] == 'x') ++p;
    while (p < n && data[p] == '0') ++p;
    if (p < n && data[p] == ';') {
      read = p + 1;
    } else {
      data[write++] = '&';
      data[write++] = '#';
      read = p;
    }
    const size_t next = FindAmpHash(*text, read);
    const size_t stop = next == std::string::npos ? n : next;
    std::memmove(data + write, data + read, stop - read);
    write += stop - read;
    read = stop;
  }
  text->resize(write);
}

void DecodeEntities(std::string* text) {
  DecodeNumericReferences(text);
  if (HoldsNamedPass(*text)) DecodeNamedEntities(text);
}

void NormalizeAndDecodeEntities(std::string* text) {
  // Every step acts on "&#" pairs except the named decoding; without a pair
  // the numeric steps change nothing, and the named decoding forms one
  // only by writing an "&" or a "#".
  const bool pairs = FindAmpHash(*text, 0) != std::string::npos;
  if (pairs) {
    NormalizeNumericEntities(text);
    DecodeNumericReferences(text);
  }
  const bool wroteAmpOrHash = HoldsNamedPass(*text) && DecodeNamedEntities(text);
  if (pairs || wroteAmpOrHash) NormalizeNumericEntities(text);
}

}  // namespace sigspam
