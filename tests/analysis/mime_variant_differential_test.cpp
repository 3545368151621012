// The engine's MIME decomposer against GMime on altered corpus messages.
// The corpus alone holds only the shapes its 4,396 messages happen to
// have; real mail brings more (filters that stamp colonless lines into the
// header, senders that drop a closing quote, boundaries with trailing
// junk). This test derives variants of corpus messages with such
// alterations, each on its own and several combined, and holds every
// field of both decompositions against each other; a second test holds a
// small message of each shape of difference found so far. A difference is
// either a fault to fix or one of the intended differences listed below.
//
// The variants come from a fixed seed, so every run checks the same ones;
// SIGSPAM_MIME_VARIANT_SEED picks other ones to explore by hand, and
// SIGSPAM_MIME_VARIANT_DUMP names a directory that receives every
// unexplained variant (variant-N.eml, with what was done to it and what
// differs in variant-N.txt), to cut it down to a small case.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/message_decomposition.h"
#include "analysis/message_fields.h"
#include "mime_field_differences.h"
#include "platform/charset.h"
#include "reference/gmime_reference.h"
#include "support/corpus.h"
#include "support/split_mix.h"

namespace sigspam {
namespace {

using ::sigspam::testing::Base64;
using ::sigspam::testing::CorpusFiles;
using ::sigspam::testing::DecodeBase64Text;
using ::sigspam::testing::DecodedWord;
using ::sigspam::testing::DescribeDifference;
using ::sigspam::testing::EncodedRun;
using ::sigspam::testing::EncodedRuns;
using ::sigspam::testing::EncodedWord;
using ::sigspam::testing::EncodedWords;
using ::sigspam::testing::FieldDifference;
using ::sigspam::testing::FieldDifferences;
using ::sigspam::testing::FieldNameLength;
using ::sigspam::testing::FieldValue;
using ::sigspam::testing::FieldValues;
using ::sigspam::testing::IsKnownSubjectDifference;
using ::sigspam::testing::MessageStart;
using ::sigspam::testing::RawField;
using ::sigspam::testing::RawFields;
using ::sigspam::testing::ReadFileBytes;
using ::sigspam::testing::SameIgnoringCase;
using ::sigspam::testing::StripMboxEnvelope;
using ::sigspam::testing::Unfolded;

// Every k-th corpus message is altered, and every multipart one: most
// alterations of MIME structure need one, and they are few (511 of 4,396),
// so each of them is altered in several rounds. A round makes one variant
// of every mutation kind and a few that combine kinds. With these numbers
// a run checks some 45,000 variants, a few seconds in an optimised build.
constexpr size_t kMessageStride = 2;
constexpr int kMultipartRounds = 3;
constexpr int kCombinedVariantsPerRound = 3;
// Examples printed for each shape of difference.
constexpr int kExamplesPerShape = 2;

// ---------------------------------------------------------------------------
// Randomness: SplitMix64, the same sequence on every platform and standard
// library (the <random> distributions are not).

class Random : public ::sigspam::testing::SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  bool OneIn(size_t n) { return Below(n) == 0; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }
  template <typename T>
  void Shuffle(std::vector<T>* items) {
    for (size_t i = items->size(); i > 1; --i) std::swap((*items)[i - 1], (*items)[Below(i)]);
  }
};

uint64_t Mix(uint64_t a, uint64_t b) { return Random(a * 0x100000001B3ull ^ b).Next(); }

uint64_t BaseSeed() {
  const char* value = std::getenv("SIGSPAM_MIME_VARIANT_SEED");
  return value != nullptr ? std::strtoull(value, nullptr, 0) : 0x5EED2002;
}

// ---------------------------------------------------------------------------
// Text helpers of the generator: its own plain reading of a message, never
// the parser under test.

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line end a line (or field) closes with: CRLF or LF ("" for none).
std::string_view LineEndOf(std::string_view line) {
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") return "\r\n";
  if (!line.empty() && line.back() == '\n') return "\n";
  return "";
}

std::string_view WithoutLineEnd(std::string_view line) {
  return line.substr(0, line.size() - LineEndOf(line).size());
}

// The lines of a text, each with its line end.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

// A header block as a list of fields (each with its folded lines and line
// ends) and what follows it: the empty line and the content.
struct Head {
  std::vector<std::string> fields;
  std::string rest;

  std::string Text() const { return Join(fields) + rest; }
};

// Splits the header block that starts at the beginning of `text`. A line
// that starts with a blank joins the field before it.
Head SplitHead(std::string_view text) {
  Head head;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(pos, end - pos);
    if (WithoutLineEnd(line).empty()) break;
    if (IsBlank(line[0]) && !head.fields.empty()) {
      head.fields.back() += line;
    } else {
      head.fields.emplace_back(line);
    }
    pos = end;
  }
  head.rest = text.substr(pos);
  // Every field ends its line, so that fields can change places.
  if (!head.fields.empty() && LineEndOf(head.fields.back()).empty()) head.fields.back() += "\n";
  return head;
}

// The name of a field: the text before its colon, trailing blanks dropped
// ("" when its first line has no colon).
std::string_view FieldName(std::string_view field) {
  const size_t colon = field.find(':');
  const size_t eol = field.find('\n');
  if (colon == std::string_view::npos || (eol != std::string_view::npos && eol < colon)) return {};
  std::string_view name = field.substr(0, colon);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  return name;
}

// Indexes of the fields with one of the names (any letter case).
std::vector<size_t> FieldsNamed(const Head& head, std::initializer_list<std::string_view> names) {
  std::vector<size_t> found;
  for (size_t i = 0; i < head.fields.size(); ++i) {
    const std::string name = LowerCase(FieldName(head.fields[i]));
    for (std::string_view wanted : names) {
      if (name == wanted) found.push_back(i);
    }
  }
  return found;
}

// The line end the message mostly uses, judged by its first line.
std::string_view MessageLineEnd(std::string_view text) {
  const size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The offsets of the lines that start with `prefix`.
std::vector<size_t> LineStartsWith(std::string_view text, std::string_view prefix) {
  std::vector<size_t> found;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.substr(pos, prefix.size()) == prefix) found.push_back(pos);
    const size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return found;
}

// The offsets of the lines whose first characters are `name`, blanks and a
// colon (a header field of that name, any letter case, wherever it is).
std::vector<size_t> FieldLines(std::string_view text, std::string_view name) {
  std::vector<size_t> found;
  size_t pos = 0;
  while (pos < text.size()) {
    if (StartsWithIgnoreCase(text.substr(pos), name)) {
      size_t colon = pos + name.size();
      while (colon < text.size() && IsBlank(text[colon])) ++colon;
      if (colon < text.size() && text[colon] == ':') found.push_back(pos);
    }
    const size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return found;
}

// The end of the field that starts at `pos`: past its last folded line.
size_t FieldEnd(std::string_view text, size_t pos) {
  while (true) {
    const size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) return text.size();
    pos = lf + 1;
    if (pos >= text.size() || !IsBlank(text[pos])) return pos;
  }
}

// A boundary parameter: where its value (quotes included) sits, and the
// boundary itself.
struct BoundaryParameter {
  size_t nameStart = 0;   // of "boundary"
  size_t valueStart = 0;  // of the value, its opening quote included
  size_t valueEnd = 0;
  bool quoted = false;
  std::string boundary;
};

// The boundary parameters of the message whose boundary opens a line
// ("--boundary") somewhere: those the message really uses.
std::vector<BoundaryParameter> BoundaryParameters(std::string_view text) {
  std::vector<BoundaryParameter> found;
  const std::string lower = LowerCase(text);
  size_t pos = 0;
  while ((pos = lower.find("boundary", pos)) != std::string::npos) {
    BoundaryParameter p;
    p.nameStart = pos;
    size_t i = pos + 8;
    pos = i;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    // The value may stand on a folded line of its own.
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
    p.valueStart = i;
    if (i < text.size() && text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) continue;
      p.quoted = true;
      p.boundary = text.substr(i + 1, close - i - 1);
      p.valueEnd = close + 1;
    } else {
      size_t end = i;
      while (end < text.size() && text[end] != ';' && text[end] > ' ') ++end;
      p.boundary = text.substr(i, end - i);
      p.valueEnd = end;
    }
    if (p.boundary.empty() || p.boundary.find('\n') != std::string::npos) continue;
    if (LineStartsWith(text, "--" + p.boundary).empty()) continue;
    found.push_back(std::move(p));
  }
  return found;
}

// The boundary lines ("--b" or "--b--", nothing else on the line) of `b`,
// as offsets of their starts.
std::vector<size_t> BoundaryLines(std::string_view text, const std::string& b, bool closing) {
  std::vector<size_t> found;
  const std::string line = "--" + b + (closing ? "--" : "");
  for (size_t pos : LineStartsWith(text, line)) {
    const std::string_view after = text.substr(pos + line.size(), 2);
    if (after.empty() || after[0] == '\n' || after == "\r\n") found.push_back(pos);
  }
  return found;
}

// ---------------------------------------------------------------------------
// The alterations. Each works on the whole message text, says what it did
// in *step, and returns false (the text unchanged) when the message offers
// no place for it.

// What an alteration did: its shape, a fixed text by which the report
// groups the differences, and the details of this one (names, texts).
struct Step {
  std::string shape;
  std::string detail;
};

using Mutator = bool (*)(std::string* text, Random& random, Step* step);

// A few header fields change places.
bool ReorderHeaders(std::string* text, Random& random, Step* step) {
  Head head = SplitHead(*text);
  if (head.fields.size() < 2) return false;
  switch (random.Below(3)) {
    case 0:
      random.Shuffle(&head.fields);
      step->shape = "header fields shuffled";
      break;
    case 1: {
      std::vector<std::string> reversed(head.fields.rbegin(), head.fields.rend());
      head.fields = std::move(reversed);
      step->shape = "header fields reversed";
      break;
    }
    default: {
      const size_t from = random.Below(head.fields.size());
      std::string field = head.fields[from];
      head.fields.erase(head.fields.begin() + from);
      const size_t to = random.Below(head.fields.size() + 1);
      step->shape = "one field moved";
      step->detail = std::string(FieldName(field)) + " from " + std::to_string(from) + " to " +
                     std::to_string(to);
      head.fields.insert(head.fields.begin() + to, std::move(field));
    }
  }
  *text = head.Text();
  return true;
}

// The fields the decomposition reads; folding and stamping favour them.
constexpr std::string_view kReadFields[] = {
    "to", "cc", "from", "subject", "date", "content-type", "bcc", "content-transfer-encoding"};

size_t PickField(const Head& head, Random& random) {
  if (!random.OneIn(3)) {
    std::vector<size_t> read;
    for (std::string_view name : kReadFields) {
      for (size_t i : FieldsNamed(head, {name})) read.push_back(i);
    }
    if (!read.empty()) return read[random.Below(read.size())];
  }
  return random.Below(head.fields.size());
}

// The places FoldField can fold at.
constexpr size_t kFoldPlaces = 4;

// Folds one field once, at a place of the kind `place` (< kFoldPlaces),
// with a line end and indentation picked at random. False when the field
// has no such place.
bool FoldField(std::string* field, size_t place, Random& random, Step* step) {
  static constexpr std::string_view kIndents[] = {" ", "\t", "  ", "\t ", "        "};
  const std::string_view eol = random.OneIn(2) ? "\r\n" : "\n";
  const std::string_view indent = random.Pick(kIndents);
  const size_t colon = field->find(':');
  if (colon == std::string::npos) return false;
  const size_t valueEnd = colon + 1 + WithoutLineEnd(field->substr(colon + 1)).size();
  const std::string how = std::string(eol == "\r\n" ? "CRLF" : "LF") + " + " +
                          (indent[0] == '\t' ? "tab" : "space") + " indent";
  std::vector<size_t> places;
  std::string where;
  switch (place) {
    case 0:  // at a blank of the value, which the indentation replaces
      for (size_t i = colon + 2; i < valueEnd; ++i) {
        if (IsBlank((*field)[i]) && (*field)[i - 1] != '\n') places.push_back(i);
      }
      if (places.empty()) return false;
      {
        const size_t at = places[random.Below(places.size())];
        field->replace(at, 1, std::string(eol) + std::string(indent));
      }
      where = "at a blank";
      break;
    case 1: {  // right after the colon
      size_t at = colon + 1;
      while (at < valueEnd && IsBlank((*field)[at])) ++at;
      field->replace(colon + 1, at - colon - 1, std::string(eol) + std::string(indent));
      where = "after the colon";
      break;
    }
    case 2:  // before a special of an address list or parameter list
      for (size_t i = colon + 2; i < valueEnd; ++i) {
        if (std::string_view("<;,(\"").find((*field)[i]) != std::string_view::npos) {
          places.push_back(i);
        }
      }
      if (places.empty()) return false;
      field->insert(places[random.Below(places.size())], std::string(eol) + std::string(indent));
      where = "before a special";
      break;
    default: {  // a continuation line of blanks only, between two words
      for (size_t i = colon + 2; i < valueEnd; ++i) {
        if (IsBlank((*field)[i]) && (*field)[i - 1] != '\n') places.push_back(i);
      }
      if (places.empty()) return false;
      const size_t at = places[random.Below(places.size())];
      field->replace(
          at, 1, std::string(eol) + std::string(indent) + std::string(eol) + std::string(indent));
      where = "with a blank continuation line";
    }
  }
  step->shape = "folded " + where;
  step->detail = how;
  return true;
}

// One to three folds of one kind, in one field or several.
bool FoldHeaders(std::string* text, Random& random, Step* step) {
  Head head = SplitHead(*text);
  if (head.fields.empty()) return false;
  const size_t place = random.Below(kFoldPlaces);
  const size_t folds = 1 + random.Below(3);
  for (size_t n = 0; n < folds; ++n) {
    const size_t i = PickField(head, random);
    Step fold;
    if (!FoldField(&head.fields[i], place, random, &fold)) continue;
    step->shape = fold.shape;
    if (!step->detail.empty()) step->detail += "; ";
    step->detail += std::string(FieldName(head.fields[i])) + " (" + fold.detail + ")";
  }
  if (step->shape.empty()) return false;
  *text = head.Text();
  return true;
}

// Lines without a colon, as mail filters stamp them into header blocks.
constexpr std::string_view kStamps[] = {"X-Stamp No - 6", "Scanned by mailfilter 1.2", "X-Checked",
                                        "AV-scanned OK",
                                        "From someone@example.com  Mon Jan  7 10:00:00 2002"};

bool StampColonlessLine(std::string* text, Random& random, Step* step) {
  Head head = SplitHead(*text);
  if (head.fields.empty()) return false;
  const std::string_view stamp = random.Pick(kStamps);
  size_t at = 0;
  std::string where;
  switch (random.Below(4)) {
    case 0:
      at = head.fields.size();
      where = "as the last header line";
      break;
    case 1: {  // after a folded field, the last one or any
      const size_t i = random.OneIn(2) ? head.fields.size() - 1 : PickField(head, random);
      Step fold;
      const bool folded = FoldField(&head.fields[i], random.Below(kFoldPlaces), random, &fold);
      at = i + 1;
      where = folded ? "after a folded field" : "after a field";
      step->detail = std::string(FieldName(head.fields[i])) + " " +
                     (folded ? fold.shape + " (" + fold.detail + ")" : "not folded") + ", ";
      break;
    }
    case 2:  // between two fields (the first line is a case of its own)
      if (head.fields.size() < 2) return false;
      at = 1 + random.Below(head.fields.size() - 1);
      where = "between two fields";
      break;
    default:
      at = 0;
      where = "as the first line";
  }
  const std::string_view eol = LineEndOf(head.fields[at > 0 ? at - 1 : 0]);
  head.fields.insert(head.fields.begin() + at, std::string(stamp) + std::string(eol));
  step->shape = where;
  step->detail += "\"" + std::string(stamp) + "\" as line " + std::to_string(at);
  *text = head.Text();
  return true;
}

// The first address of a field ("local@domain"), or a made-up one.
std::string FirstAddress(std::string_view field) {
  const size_t at = field.find('@');
  if (at == std::string_view::npos) return "user@example.com";
  const auto isAddressByte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._%+-=!#$&'*/?^`{|}~").find(c) != std::string_view::npos;
  };
  size_t start = at;
  while (start > 0 && isAddressByte(field[start - 1])) --start;
  size_t end = at + 1;
  while (end < field.size() && isAddressByte(field[end])) ++end;
  if (start == at || end == at + 1) return "user@example.com";
  return std::string(field.substr(start, end - start));
}

// Replaces the value of one To, Cc or From field (made up when the message
// has none) with a text built from its first address.
bool RewriteAddressField(std::string* text, Random& random, Step* step,
                         std::string (*build)(const std::string& address, Random& random,
                                              std::string* shape)) {
  Head head = SplitHead(*text);
  if (head.fields.empty()) return false;
  std::vector<size_t> candidates = FieldsNamed(head, {"to", "cc", "from"});
  std::string name;
  size_t i = 0;
  if (candidates.empty()) {
    name = "To";
    i = head.fields.size();
    head.fields.push_back("To: user@example.com" + std::string(LineEndOf(head.fields.back())));
  } else {
    i = candidates[random.Below(candidates.size())];
    name = FieldName(head.fields[i]);
  }
  const std::string address = FirstAddress(head.fields[i]);
  std::string shape;
  std::string value = build(address, random, &shape);
  const bool second = random.OneIn(3);
  if (second) value += ", Other <other@example.org>";
  const std::string_view eol = LineEndOf(head.fields[i]);
  head.fields[i] = name + ": " + value + std::string(eol.empty() ? "\n" : eol);
  step->shape = shape;
  step->detail = "in " + name + (second ? ", a second address after it" : "");
  *text = head.Text();
  return true;
}

constexpr std::string_view kDisplayNames[] = {"B name ", "Sales", "John Q. Public", "Ma, Li", "x"};

// Quotes and angle brackets out of balance.
bool UnbalanceAddress(std::string* text, Random& random, Step* step) {
  return RewriteAddressField(
      text, random, step, [](const std::string& a, Random& random, std::string* shape) {
        const std::string n(random.Pick(kDisplayNames));
        const std::pair<std::string, std::string> shapes[] = {
            {"\"" + n + " <" + a + ">", "closing quote missing"},
            {"\"" + n + "\" <" + a, "\">\" missing"},
            {n + " <" + a, "\">\" missing, bare name"},
            {"\"" + n + "\" <<" + a + ">", "extra \"<\""},
            {n + " <<" + a + ">>", "doubled brackets"},
            {"<" + a + "\">", "quote before \">\""},
            {"<\"" + a + ">", "quote after \"<\""},
            {"\"" + n + "\" <\"" + a + "\">", "address quoted inside brackets"},
            {n + "\" <" + a + ">", "opening quote missing"},
            {a + ">", "stray \">\""},
            {"<" + a, "only \"<\""},
            {"\"" + n + " " + a, "unclosed quote before a bare address"},
        };
        const auto& picked = random.Pick(shapes);
        *shape = picked.second;
        return picked.first;
      });
}

// Comments and groups in an address list.
bool CommentsAndGroups(std::string* text, Random& random, Step* step) {
  return RewriteAddressField(
      text, random, step, [](const std::string& a, Random& random, std::string* shape) {
        const std::string n(random.Pick(kDisplayNames));
        const size_t at = a.find('@');
        const std::string local = a.substr(0, at);
        const std::string domain = a.substr(at + 1);
        const std::pair<std::string, std::string> shapes[] = {
            {a + " (" + n + ")", "trailing comment"},
            {"(" + n + ") " + a, "leading comment"},
            {n + " (comment) <" + a + ">", "comment in the display name"},
            {a + " (outer (inner) comment)", "nested comment"},
            {local + "(comment)@" + domain, "comment inside the address"},
            {"<" + a + "> (" + n + ")", "comment after brackets"},
            {"Friends: " + a + ", \"" + n + "\" <x@example.net>;", "group of two"},
            {"undisclosed-recipients:;, " + a, "empty group, then an address"},
            {"Team: (none) " + a + " ;", "group with a comment"},
            {"Team: " + a, "group without its \";\""},
            {a + " (unclosed comment", "unclosed comment"},
            {"\"" + n + " (not a comment)\" <" + a + ">", "parenthesis inside quotes"},
            {"A: B: " + a + ";;", "group inside a group"},
        };
        const auto& picked = random.Pick(shapes);
        *shape = picked.second;
        return picked.first;
      });
}

// One boundary altered in one of several ways.
bool AlterBoundaries(std::string* text, Random& random, Step* step) {
  const std::vector<BoundaryParameter> parameters = BoundaryParameters(*text);
  if (parameters.empty()) return false;
  const BoundaryParameter& p = parameters[random.Below(parameters.size())];
  const std::string& b = p.boundary;
  std::string& t = *text;
  switch (random.Below(8)) {
    case 0: {  // quoting
      if (p.quoted) {
        if (b.find_first_of(" ()<>@,;:\\/[]?=\t") != std::string::npos) return false;
        t.replace(p.valueStart, p.valueEnd - p.valueStart, b);
        step->shape = "boundary parameter unquoted";
      } else {
        t.replace(p.valueStart, p.valueEnd - p.valueStart, "\"" + b + "\"");
        step->shape = "boundary parameter quoted";
      }
      return true;
    }
    case 1: {  // trailing blanks on boundary lines
      static constexpr std::string_view kTrails[] = {" ", "\t", "  \t", " \t "};
      const std::string_view trail = random.Pick(kTrails);
      std::vector<size_t> lines = BoundaryLines(t, b, false);
      const std::vector<size_t> closing = BoundaryLines(t, b, true);
      lines.insert(lines.end(), closing.begin(), closing.end());
      if (lines.empty()) return false;
      const bool all = random.OneIn(2);
      std::set<size_t> chosen;
      for (size_t pos : lines) {
        if (all || random.OneIn(2)) chosen.insert(pos);
      }
      if (chosen.empty()) chosen.insert(lines.front());
      // From the back, so that earlier offsets stay right.
      for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
        size_t end = t.find('\n', *it);
        if (end == std::string::npos) end = t.size();
        if (end > *it && t[end - 1] == '\r') --end;
        t.insert(end, trail);
      }
      step->shape = "boundary lines with trailing blanks";
      step->detail =
          std::string(all ? "every line" : "some lines") + ", \"" + std::string(trail) + "\"";
      return true;
    }
    case 2: {  // the closing boundary missing (and what follows it, at times)
      const std::vector<size_t> closing = BoundaryLines(t, b, true);
      if (closing.empty()) return false;
      const size_t pos = closing.back();
      if (random.OneIn(2)) {
        t.erase(pos);
        step->shape = "closing boundary and epilogue cut off";
      } else {
        size_t end = t.find('\n', pos);
        t.erase(pos, end == std::string::npos ? std::string::npos : end + 1 - pos);
        step->shape = "closing boundary line removed";
      }
      return true;
    }
    case 3: {  // trailing garbage on a boundary line
      static constexpr std::string_view kGarbage[] = {"x", " garbage", "--x", "-", "==", "\"", ";"};
      const bool closing = random.OneIn(3);
      const std::vector<size_t> lines = BoundaryLines(t, b, closing);
      if (lines.empty()) return false;
      const size_t pos = lines[random.Below(lines.size())];
      const std::string_view garbage = random.Pick(kGarbage);
      t.insert(pos + 2 + b.size() + (closing ? 2 : 0), garbage);
      step->shape = std::string(closing ? "closing" : "opening") + " boundary line with garbage";
      step->detail = "\"" + std::string(garbage) + "\" after it";
      return true;
    }
    case 4: {  // preamble and epilogue text
      static constexpr std::string_view kTexts[] = {
          "This is a multi-part message in MIME format.",
          "-- not a boundary",
          "<html><body>preamble</body></html>",
          "Content-Type: text/html",
          "",
      };
      const std::vector<size_t> opening = BoundaryLines(t, b, false);
      const std::vector<size_t> closing = BoundaryLines(t, b, true);
      if (opening.empty()) return false;
      const std::string eol(MessageLineEnd(t));
      const std::string added = std::string(random.Pick(kTexts)) + eol;
      if (!closing.empty() && random.OneIn(2)) {
        size_t end = t.find('\n', closing.back());
        end = end == std::string::npos ? t.size() : end + 1;
        t.insert(end, (end == t.size() && LineEndOf(t).empty() ? eol : "") + added);
        step->shape = "epilogue line added";
        step->detail = "\"" + std::string(WithoutLineEnd(added)) + "\"";
      } else {
        t.insert(opening.front(), added);
        step->shape = "preamble line added";
        step->detail = "\"" + std::string(WithoutLineEnd(added)) + "\"";
      }
      return true;
    }
    case 5: {  // the boundary parameter missing
      size_t start = p.nameStart;
      // Its ";" goes with it, with the blanks and line breaks before it.
      size_t semicolon = start;
      while (semicolon > 0 &&
             (IsBlank(t[semicolon - 1]) || t[semicolon - 1] == '\n' || t[semicolon - 1] == '\r')) {
        --semicolon;
      }
      if (semicolon > 0 && t[semicolon - 1] == ';') start = semicolon - 1;
      t.erase(start, p.valueEnd - start);
      step->shape = "boundary parameter removed";
      return true;
    }
    case 6: {  // the parameter's name in another case, with blanks round "="
      static constexpr std::string_view kNames[] = {
          "BOUNDARY=", "Boundary = ", "boundary =", "boundary= "};
      const std::string_view name = random.Pick(kNames);
      t.replace(p.nameStart, p.valueStart - p.nameStart, name);
      step->shape = "boundary parameter's name in another case or spaced";
      step->detail = "\"" + std::string(name) + "\"";
      return true;
    }
    default: {  // a boundary line that is a prefix or an extension of another
      const std::vector<size_t> lines = BoundaryLines(t, b, false);
      if (lines.size() < 2) return false;
      const size_t pos = lines[1 + random.Below(lines.size() - 1)];
      if (random.OneIn(2) && b.size() > 1) {
        t.erase(pos + 2 + b.size() - 1, 1);
        step->shape = "a boundary line one character short";
      } else {
        t.insert(pos + 2 + b.size(), "--");
        step->shape = "a middle boundary line written as a closing one";
      }
      return true;
    }
  }
}

// A Content-Type or Content-Transfer-Encoding field, of the message or of
// a part, in another case, twice, or with odd spacing.
bool AlterContentFields(std::string* text, Random& random, Step* step) {
  std::string& t = *text;
  const bool type = !random.OneIn(3);
  const std::string_view name = type ? "content-type" : "content-transfer-encoding";
  std::vector<size_t> lines = FieldLines(t, name);
  if (lines.empty()) return false;
  const size_t start = lines[random.Below(lines.size())];
  const size_t end = FieldEnd(t, start);
  const std::string field = t.substr(start, end - start);
  const size_t colon = field.find(':');
  const std::string_view eol = LineEndOf(field).empty() ? "\n" : LineEndOf(field);
  std::string value(WithoutLineEnd(std::string_view(field).substr(colon + 1)));
  const std::string fieldName = field.substr(0, colon);
  std::string replacement;
  switch (random.Below(6)) {
    case 0: {  // the name's case
      std::string changed = fieldName;
      const size_t how = random.Below(3);
      for (char& c : changed) c = how == 0 ? Upper(c) : how == 1 ? Lower(c) : c;
      if (how == 2) {
        for (char& c : changed) c = random.OneIn(2) ? Upper(c) : Lower(c);
      }
      replacement = changed + ":" + value + std::string(eol);
      step->shape = "name's case";
      step->detail = changed;
      break;
    }
    case 1: {  // the value's case, up to its parameters
      const size_t how = random.Below(2);
      for (size_t i = 0; i < value.size() && value[i] != ';'; ++i) {
        value[i] = how == 0 ? Upper(value[i]) : (random.OneIn(2) ? Upper(value[i]) : value[i]);
      }
      replacement = fieldName + ":" + value + std::string(eol);
      step->shape = "value's case";
      step->detail = value.substr(0, value.find(';'));
      break;
    }
    case 2: {  // a second field, the same or another, before or after
      static constexpr std::string_view kTypes[] = {"text/plain", "text/html; charset=us-ascii",
                                                    "multipart/mixed", "application/octet-stream",
                                                    "text/plain; charset=\"iso-8859-1\""};
      static constexpr std::string_view kEncodings[] = {"7bit", "base64", "quoted-printable",
                                                        "8bit", "x-uuencode"};
      const bool same = random.OneIn(2);
      const std::string other =
          same ? value : " " + std::string(type ? random.Pick(kTypes) : random.Pick(kEncodings));
      const std::string second = fieldName + ":" + other + std::string(eol);
      const bool before = random.OneIn(2);
      replacement = before ? second + std::string(field) : std::string(field) + second;
      step->shape = same ? "given twice, same value" : "given twice, another value";
      step->detail = (same ? "" : "\"" + other + "\", ") + (before ? "before" : "after");
      break;
    }
    case 3: {  // blanks round ";" and "=", or none
      static constexpr std::string_view kSemicolons[] = {" ; ", ";", ";\t", " ;", ";;", "; ;"};
      static constexpr std::string_view kEquals[] = {" = ", "=", "= ", " ="};
      const std::string_view semicolon = random.Pick(kSemicolons);
      const std::string_view equals = random.Pick(kEquals);
      std::string spaced;
      bool inQuotes = false;
      for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"') inQuotes = !inQuotes;
        if (!inQuotes && c == ';') {
          while (!spaced.empty() && IsBlank(spaced.back())) spaced.pop_back();
          spaced += semicolon;
          while (i + 1 < value.size() && IsBlank(value[i + 1])) ++i;
        } else if (!inQuotes && c == '=') {
          while (!spaced.empty() && IsBlank(spaced.back())) spaced.pop_back();
          spaced += equals;
          while (i + 1 < value.size() && IsBlank(value[i + 1])) ++i;
        } else {
          spaced.push_back(c);
        }
      }
      if (spaced == value) return false;
      replacement = fieldName + ":" + spaced + std::string(eol);
      step->shape = "parameters spaced";
      step->detail = "\"" + std::string(semicolon) + "\" / \"" + std::string(equals) + "\"";
      break;
    }
    case 4: {  // a ";", blanks, a comment or a stray word after the value
      static constexpr std::string_view kTails[] = {";",  "; ",         "  ", ";;",
                                                    "\t", " (comment)", " x"};
      const std::string_view tail = random.Pick(kTails);
      replacement = fieldName + ":" + value + std::string(tail) + std::string(eol);
      step->shape = "value followed by a \";\", blanks or a word";
      step->detail = "\"" + std::string(tail) + "\"";
      break;
    }
    default: {  // blanks before the colon, or none after it
      const bool before = random.OneIn(2);
      std::string trimmed = value;
      while (!trimmed.empty() && IsBlank(trimmed.front())) trimmed.erase(0, 1);
      replacement = before ? fieldName + " :" + value + std::string(eol)
                           : fieldName + ":" + trimmed + std::string(eol);
      step->shape = before ? "a blank before the colon" : "no blank after the colon";
    }
  }
  step->shape =
      std::string(type ? "Content-Type" : "Content-Transfer-Encoding") + " " + step->shape;
  step->detail = fieldName + (step->detail.empty() ? "" : ": " + step->detail);
  t.replace(start, end - start, replacement);
  return true;
}

// Replaces the first field called `name` with "name:" and `value` (which
// brings its own blank or fold after the colon), or adds it at a random
// place when there is none.
void SetField(Head* head, std::string_view name, const std::string& value, Random& random) {
  const std::string_view eol = head->fields.empty() ? "\n" : LineEndOf(head->fields.front());
  const std::string field = std::string(name) + ":" + value + std::string(eol);
  const std::vector<size_t> found = FieldsNamed(*head, {LowerCase(name)});
  if (!found.empty()) {
    head->fields[found.front()] = field;
  } else {
    head->fields.insert(head->fields.begin() + random.Below(head->fields.size() + 1), field);
  }
}

// The Q encoding of RFC 2047: "_" for a blank, "=XX" for every byte that
// is not a letter or digit.
std::string QEncoded(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '_';
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof(buffer), "=%02X", c);
      out += buffer;
    }
  }
  return out;
}

// The subject written as encoded words, as mailers write them and as some
// break them.
bool EncodeSubject(std::string* text, Random& random, Step* step) {
  Head head = SplitHead(*text);
  if (head.fields.empty()) return false;
  struct Text {
    std::string_view charset;
    std::string_view bytes;
  };
  static constexpr Text kTexts[] = {
      {"utf-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln"},
      {"UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x81\xA7\xE3\x81\x99"},
      {"iso-8859-1",
       "Gr\xFC\xDF"
       "e aus K\xF6ln"},
      {"windows-1252", "\x93quoted\x94 \x80 5"},
      {"us-ascii", "plain words_and=signs?"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4"},
      {"x-unknown", "caf\xE9"},
  };
  const Text& t = random.Pick(kTexts);
  const bool base64 = random.OneIn(2);
  const std::string_view marker =
      base64 ? (random.OneIn(4) ? "b" : "B") : (random.OneIn(4) ? "q" : "Q");
  const auto word = [&](std::string_view bytes) {
    return "=?" + std::string(t.charset) + "?" + std::string(marker) + "?" +
           (base64 ? Base64(bytes) : QEncoded(bytes)) + "?=";
  };
  const size_t half = t.bytes.size() / 2;
  std::string value;
  switch (random.Below(8)) {
    case 0:
      value = " " + word(t.bytes);
      step->shape = "one encoded word";
      break;
    case 1:  // two words, split at a byte that may cut a character in two
      value = " " + word(t.bytes.substr(0, half)) + " " + word(t.bytes.substr(half));
      step->shape = "two encoded words split mid-text";
      break;
    case 2:
      value = " " + word(t.bytes.substr(0, half)) + "\n\t" + word(t.bytes.substr(half));
      step->shape = "two encoded words on folded lines";
      break;
    case 3:
      value = " Re: " + word(t.bytes) + " [list]";
      step->shape = "encoded word between plain words";
      break;
    case 4:
      value = " " + word(t.bytes.substr(0, half)) + word(t.bytes.substr(half));
      step->shape = "two encoded words with nothing between";
      break;
    case 5: {
      std::string w = word(t.bytes);
      w.insert(w.size() / 2 + 4, random.OneIn(2) ? " " : "\n ");
      value = " " + w;
      step->shape = "blank or fold inside an encoded word";
      break;
    }
    case 6: {
      std::string w = word(t.bytes);
      w.resize(w.size() - 2);
      value = " " + w;
      step->shape = "encoded word without its \"?=\"";
      break;
    }
    default:
      value = " " + word(t.bytes.substr(0, half)) + " plain " + word(t.bytes.substr(half));
      step->shape = "encoded words with plain text between";
  }
  step->detail = std::string(t.charset) + ", " + std::string(marker);
  SetField(&head, "Subject", value, random);
  *text = head.Text();
  return true;
}

// The Date field in one of the forms mail carries, written so that the
// decomposition takes it from the parser: its value does not follow
// "Date: " on the same line.
bool RewriteDate(std::string* text, Random& random, Step* step) {
  Head head = SplitHead(*text);
  if (head.fields.empty()) return false;
  static constexpr std::string_view kSeparators[] = {"\t", "", "\n ", "\r\n\t"};
  static constexpr std::string_view kYears[] = {"2002", "02",   "49",   "50",   "68",   "69",
                                                "70",   "99",   "102",  "0102", "1901", "1968",
                                                "1969", "1970", "2038", "2100", "10000"};
  static constexpr std::string_view kZones[] = {"+0100", "-0500", "GMT",   "UT",          "EST",
                                                "CDT",   "PST",   "Z",     "A",           "+01",
                                                "-0000", "+2400", "(CET)", "+0100 (CET)", ""};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  const std::string year(random.Pick(kYears));
  const size_t month = random.Below(12);
  const std::string day = std::to_string(1 + random.Below(31));
  const std::string weekday(random.Pick(kDays));
  const std::string zone(random.Pick(kZones));
  char time[16];
  std::snprintf(time, sizeof(time), "%02d:%02d:%02d", static_cast<int>(random.Below(24)),
                static_cast<int>(random.Below(60)), static_cast<int>(random.Below(60)));
  char numeric[24];
  std::snprintf(numeric, sizeof(numeric), "%02d", static_cast<int>(month + 1));
  const std::string mon(kMonths[month]);
  std::string value;
  switch (random.Below(7)) {
    case 0:
      value = weekday + ", " + day + " " + mon + " " + year + " " + time + " " + zone;
      step->shape = "full form";
      break;
    case 1:
      value = day + " " + mon + " " + year + " " + std::string(time, 5) + " " + zone;
      step->shape = "no weekday, no seconds";
      break;
    case 2:
      value = weekday + " " + mon + " " + day + " " + time + " " + year;
      step->shape = "asctime form";
      break;
    case 3:
      value = year + "-" + numeric + "-" + day + " " + time + " " + zone;
      step->shape = "numeric form with dashes";
      break;
    case 4:
      value = year + "/" + numeric + "/" + day + " " + weekday + " " + time + " " + zone;
      step->shape = "numeric form with slashes";
      break;
    case 5:
      value = day + "-" + mon + "-" + year + " " + time + " " + zone;
      step->shape = "dashed form";
      break;
    default:
      value = weekday + "," + day + " " + LowerCase(mon) + " " + year + " " + time + " " + zone;
      step->shape = "no blank after the weekday, month in lower case";
  }
  step->detail = value;
  SetField(&head, "Date", std::string(random.Pick(kSeparators)) + value, random);
  *text = head.Text();
  return true;
}

// Line ends switched between CRLF and LF, for the whole message or a part.
bool SwitchLineEnds(std::string* text, Random& random, Step* step) {
  std::vector<std::string> lines = Lines(*text);
  if (lines.empty()) return false;
  const size_t headEnd = [&] {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (WithoutLineEnd(lines[i]).empty()) return i;
    }
    return lines.size();
  }();
  const size_t how = random.Below(5);
  static constexpr const char* kHow[] = {"all CRLF", "all LF", "CRLF in the header block only",
                                         "CRLF in the content only", "CRLF on some lines"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view eol = LineEndOf(lines[i]);
    if (eol.empty()) continue;  // the last line, unended, stays so
    bool crlf = false;
    switch (how) {
      case 0:
        crlf = true;
        break;
      case 1:
        crlf = false;
        break;
      case 2:
        crlf = i < headEnd;
        break;
      case 3:
        crlf = i >= headEnd;
        break;
      default:
        crlf = random.OneIn(3);
    }
    lines[i] = std::string(WithoutLineEnd(lines[i])) + (crlf ? "\r\n" : "\n");
  }
  std::string changed = Join(lines);
  if (changed == *text) return false;
  *text = std::move(changed);
  step->shape = kHow[how];
  return true;
}

struct MutationKind {
  const char* name;
  Mutator mutate;
};

const MutationKind kMutationKinds[] = {
    {"reordered headers", ReorderHeaders},
    {"folded headers", FoldHeaders},
    {"colonless header line", StampColonlessLine},
    {"unbalanced address", UnbalanceAddress},
    {"address comments and groups", CommentsAndGroups},
    {"boundaries", AlterBoundaries},
    {"content fields", AlterContentFields},
    {"encoded subject", EncodeSubject},
    {"date forms", RewriteDate},
    {"line ends", SwitchLineEnds},
};
constexpr size_t kKinds = std::size(kMutationKinds);
constexpr size_t kLineEndKind = kKinds - 1;
// The row of the summary for variants with several alterations.
constexpr size_t kCombined = kKinds;

// A variant: the altered text and what was done to it.
struct Variant {
  size_t kind = kCombined;
  std::string text;
  std::vector<std::pair<size_t, Step>> steps;  // mutation kind, step
};

// One alteration of `kind`, or, for kCombined, two or three of different
// kinds (a switch of line ends last, as a relay would make it). False when
// nothing could be altered.
bool MakeVariant(const std::string& message, size_t kind, uint64_t seed, Variant* variant) {
  Random random(seed);
  variant->kind = kind;
  variant->text = message;
  variant->steps.clear();
  std::vector<size_t> kinds;
  if (kind != kCombined) {
    kinds.push_back(kind);
  } else {
    std::vector<size_t> all;
    for (size_t k = 0; k < kLineEndKind; ++k) all.push_back(k);
    random.Shuffle(&all);
    kinds.assign(all.begin(), all.begin() + 2 + random.Below(2));
    if (random.OneIn(2)) kinds.push_back(kLineEndKind);
  }
  for (size_t k : kinds) {
    Step step;
    if (kMutationKinds[k].mutate(&variant->text, random, &step)) {
      variant->steps.emplace_back(k, std::move(step));
    }
  }
  return !variant->steps.empty() && variant->text != message;
}

// ---------------------------------------------------------------------------
// The differences ours makes on purpose. Each names the fields it explains,
// recognises its shape from the message and both decompositions, and says
// why ours differs. Every other difference fails the test.
//
// Where a shape cannot be told from the outputs alone, the check repairs
// the message (makes the odd text well-formed) and decomposes the copy
// again: the difference is the shape's when both parsers agree on the
// copy and ours reads the message just as it reads the copy. A fault of
// ours elsewhere in the same field then still parts ours from GMime on the
// copy, and fails the test.

// One message and both decompositions of it.
struct Decompositions {
  const std::string& message;
  const MessageFields& ours;
  const MessageFields& gmime;
};

// A text field of a decomposition by the name the reports use; null for
// the others.
template <typename Fields>
auto TextField(Fields* fields, std::string_view name) -> decltype(&fields->body) {
  if (name == "body") return &fields->body;
  if (name == "to") return &fields->to;
  if (name == "cc") return &fields->cc;
  if (name == "from") return &fields->from;
  if (name == "bcc") return &fields->bcc;
  if (name == "subject") return &fields->subject;
  if (name == "date") return &fields->date;
  return nullptr;
}

const char* Explanation(const FieldDifference& difference, const Decompositions& seen);

// How many repairs deep an explanation may look: a variant may carry two
// intended differences in one field (an unclosed comment and a stray
// quote in the same Cc), which each repair alone leaves standing.
int repairsLeft = 2;

// An address a repair put in the place of a text, and that text as ours
// keeps it in the field.
struct StandIn {
  std::string address;
  std::string kept;
};

// Whether the repaired copy of the message accounts for the difference in
// `field` (see above); each stand-in counts as the text it stands for.
bool RepairAccountsFor(std::string_view field, const Decompositions& seen,
                       const std::string& repaired, const std::vector<StandIn>& standIns = {}) {
  if (repaired == seen.message) return false;
  MessageFields ours;
  MessageFields gmime;
  ProcessString(repaired, &ours);
  ProcessString(repaired, &gmime, ParseMimeMessageWithGMime);
  std::string expected = FieldValue(ours, field);
  const std::string gmimeExpected = FieldValue(gmime, field);
  if (expected != gmimeExpected) {
    // The copy may still carry another intended difference in this field.
    if (repairsLeft == 0) return false;
    --repairsLeft;
    const Decompositions copy{repaired, ours, gmime};
    const bool explained =
        Explanation(FieldDifference{std::string(field), expected, gmimeExpected}, copy) != nullptr;
    ++repairsLeft;
    if (!explained) return false;
  }
  for (const StandIn& standIn : standIns) {
    const size_t at = expected.find(standIn.address);
    if (at != std::string::npos) expected.replace(at, standIn.address.size(), standIn.kept);
  }
  return FieldValue(seen.ours, field) == expected;
}

// The message with the value of every header field called `name` replaced
// by what `repair` makes of it (a std::string from the raw value).
template <typename Repair>
std::string WithFieldValuesRepaired(const std::string& message, std::string_view name,
                                    Repair repair) {
  std::string repaired = message;
  const std::vector<RawField> fields = RawFields(message);
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    if (SameIgnoringCase(field->name, name)) {
      repaired.replace(field->valueStart, field->value.size(), repair(field->value));
    }
  }
  return repaired;
}

// --- A header block that does not start the message.

// The message does not begin with a header field (after an envelope line):
// ours then reads no header at all and takes the whole text as content,
// while GMime yields no header and no content, so that its record holds
// only what the decomposition finds in the raw text (an HTML block).
bool TakesHeaderlessTextAsContent(std::string_view, const Decompositions& seen) {
  const std::string_view text = std::string_view(seen.message).substr(MessageStart(seen.message));
  const size_t lf = text.find('\n');
  const std::string_view firstLine =
      WithoutLineEnd(text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1));
  if (firstLine.empty() || FieldNameLength(firstLine) > 0) return false;
  const bool htmlBlock = !seen.gmime.html.empty();
  return seen.ours.body == text && std::string_view(seen.ours.contentType) == "1" &&
         seen.gmime.body == (htmlBlock ? seen.gmime.html : std::string()) &&
         std::string_view(seen.gmime.contentType) == (htmlBlock ? "2" : "1");
}

// --- Address lists.

bool IsAtomByte(char c) {
  return c > ' ' && c < 0x7f &&
         std::string_view("()<>@,;:\\\"[]").find(c) == std::string_view::npos;
}

// An address as a mailer should write it: dot-atom "@" dot-atom (atoms
// joined by single dots).
bool IsPlainAddress(std::string_view text) {
  const auto isDotAtom = [](std::string_view part) {
    if (part.empty() || part.front() == '.' || part.back() == '.') return false;
    if (part.find("..") != std::string_view::npos) return false;
    for (char c : part) {
      if (!IsAtomByte(c)) return false;
    }
    return true;
  };
  const size_t at = text.find('@');
  return at != std::string_view::npos && isDotAtom(text.substr(0, at)) &&
         isDotAtom(text.substr(at + 1));
}

// The value with the text of each "<...>" that is no plain address (a
// blank, quote, colon or fold inside it, a "<" doubled) put as a stand-in
// address; *standIns receives each with the text ours keeps for it: the
// text as it stands, blanks round it cut, fold line breaks and brackets
// removed. A text with a comma is left alone: there a "<" went unclosed up
// to the next address, which ours must read as GMime does.
std::string StandInsForBracketedTexts(std::string_view value, std::vector<StandIn>* standIns) {
  std::string repaired;
  size_t pos = 0;
  while (true) {
    const size_t open = value.find('<', pos);
    if (open == std::string_view::npos) break;
    size_t close = value.find('>', open + 1);
    // A "<" left open: its text runs to the next comma (or the end), which
    // both parsers take as the end of the address.
    const size_t comma = value.find(',', open + 1);
    const bool unclosed = close == std::string_view::npos || (comma < close);
    if (unclosed) close = comma == std::string_view::npos ? value.size() : comma;
    const std::string inside = Unfolded(value.substr(open + 1, close - open - 1));
    std::string kept;
    for (char c : inside) {
      if (c != '<' && c != '>') kept.push_back(c);
    }
    repaired.append(value.substr(pos, open - pos));
    const size_t end = unclosed ? close : close + 1;
    if (kept.empty() || IsPlainAddress(inside)) {
      repaired.append(value.substr(open, end - open));
    } else {
      std::string address = "kept" + std::to_string(standIns->size() + 1) + "@bracket.example";
      repaired += "<" + address + ">";
      standIns->push_back({std::move(address), std::move(kept)});
    }
    pos = end;
  }
  repaired.append(value.substr(pos));
  return repaired;
}

// B2, B3, B8, B9, B10: ours keeps what stands between the brackets.
bool KeepsBracketedText(std::string_view field, const Decompositions& seen) {
  std::vector<StandIn> standIns;
  const std::string repaired = WithFieldValuesRepaired(
      seen.message, field,
      [&](std::string_view value) { return StandInsForBracketedTexts(value, &standIns); });
  return !standIns.empty() && RepairAccountsFor(field, seen, repaired, standIns);
}

// Where the quote stands that opens a quoted string no quote closes; npos
// when every quote is closed.
size_t UnclosedQuote(std::string_view value) {
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && open != std::string_view::npos) {
      ++i;
    } else if (value[i] == '"') {
      open = open == std::string_view::npos ? i : std::string_view::npos;
    }
  }
  return open;
}

// A value whose unclosed quote runs over a bare address and then brackets
// ("\"x u@h.com, O <o@e.org>") as just the bracketed addresses after the
// quote; any other value as it stands.
std::string BracketedAddressesAfterUnclosedQuote(std::string_view value) {
  const size_t quote = UnclosedQuote(value);
  const size_t angle = value.find('<', quote == std::string_view::npos ? value.size() : quote);
  if (angle == std::string_view::npos ||
      value.substr(quote, angle - quote).find('@') == std::string_view::npos) {
    return std::string(value);
  }
  std::string addresses;
  for (size_t open = angle; open != std::string_view::npos; open = value.find('<', open + 1)) {
    const size_t close = value.find('>', open);
    if (close == std::string_view::npos) break;
    addresses +=
        (addresses.empty() ? " " : ", ") + std::string(value.substr(open, close + 1 - open));
  }
  return addresses;
}

// B5: ours keeps the bracketed addresses an unclosed quote runs up to.
bool KeepsAddressesAfterUnclosedQuote(std::string_view field, const Decompositions& seen) {
  return RepairAccountsFor(
      field, seen,
      WithFieldValuesRepaired(seen.message, field, BracketedAddressesAfterUnclosedQuote));
}

// Where the first comment opens that no ")" closes (outside quoted
// strings); npos when there is none.
size_t UnclosedComment(std::string_view value) {
  bool quoted = false;
  int depth = 0;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      ++i;
    } else if (depth == 0 && c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      if (depth++ == 0) open = i;
    } else if (!quoted && c == ')' && depth > 0) {
      --depth;
    }
  }
  return depth > 0 ? open : std::string_view::npos;
}

// B7: ours reads the addresses before an unclosed comment, nothing after
// its "(".
bool ReadsUpToUnclosedComment(std::string_view field, const Decompositions& seen) {
  return RepairAccountsFor(field, seen,
                           WithFieldValuesRepaired(seen.message, field, [](std::string_view value) {
                             return std::string(value.substr(0, UnclosedComment(value)));
                           }));
}

// --- Content.

// The message with every boundary line ("--b" or "--b--", blanks after it
// allowed) ended as the line before it (the content's last line) is.
std::string BoundaryLinesEndedAsContent(const std::string& message) {
  std::set<size_t> lines;
  for (const BoundaryParameter& parameter : BoundaryParameters(message)) {
    const std::string delimiter = "--" + parameter.boundary;
    for (size_t pos : LineStartsWith(message, delimiter)) {
      std::string_view rest = std::string_view(message).substr(pos + delimiter.size());
      rest = WithoutLineEnd(rest.substr(0, rest.find('\n') + 1));
      if (rest.substr(0, 2) == "--") rest.remove_prefix(2);
      if (rest.find_first_not_of(" \t") == std::string_view::npos) lines.insert(pos);
    }
  }
  std::string repaired = message;
  for (auto pos = lines.rbegin(); pos != lines.rend(); ++pos) {
    const size_t lf = repaired.find('\n', *pos);
    if (*pos < 1 || lf == std::string::npos) continue;
    const bool contentCrlf = *pos >= 2 && repaired[*pos - 2] == '\r';
    const bool lineCrlf = lf > *pos && repaired[lf - 1] == '\r';
    if (contentCrlf && !lineCrlf) repaired.insert(lf, "\r");
    if (!contentCrlf && lineCrlf) repaired.erase(lf - 1, 1);
  }
  return repaired;
}

// D1, D2: ours cuts the line end before a boundary line as the content's
// own line end, whatever the boundary line ends with.
bool CutsContentLineEndBeforeBoundary(std::string_view field, const Decompositions& seen) {
  return RepairAccountsFor(field, seen, BoundaryLinesEndedAsContent(seen.message));
}

bool IsBase64Digit(char c) {
  const char lower = Lower(c);
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whether a line, blanks aside, is base64 in whole groups with padding at
// its end only.
bool IsWholeBase64Groups(std::string_view line) {
  size_t symbols = 0;
  bool padded = false;
  for (char c : line) {
    if (IsBlank(c) || c == '\r') continue;
    if (c == '=') {
      padded = true;
    } else if (padded || !IsBase64Digit(c)) {
      return false;
    }
    ++symbols;
  }
  return symbols % 4 == 0;
}

// Whether base64 data goes on after padding that ends at `pos`: the rest
// of its line, or else the next line with anything on it, is whole groups.
bool DataGoesOn(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    const std::string_view line = text.substr(pos, lf - pos);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      return IsWholeBase64Groups(line);
    }
    pos = lf + 1;
  }
  return false;
}

// Base64 content read as pieces that were each encoded with their own
// padding and then joined: a piece's padding ends it, and the data goes on
// while more follows. *joined counts the pieces read after a first one. An
// incomplete group that no padding ends is dropped.
std::string DecodeBase64Pieces(std::string_view text, int* joined) {
  std::string bytes;
  *joined = 0;
  size_t pos = 0;
  while (true) {
    const size_t padding = text.find('=', pos);
    if (padding == std::string_view::npos) {
      std::string symbols;
      for (char c : text.substr(pos)) {
        if (IsBase64Digit(c)) symbols.push_back(c);
      }
      symbols.resize(symbols.size() / 4 * 4);
      return bytes + DecodeBase64Text(symbols);
    }
    bytes += DecodeBase64Text(text.substr(pos, padding - pos));
    size_t after = padding;
    while (after < text.size() && text[after] == '=') ++after;
    if (!DataGoesOn(text, after)) return bytes;
    ++*joined;
    pos = after;
  }
}

// Where the contents stand whose header block makes base64 their transfer
// encoding (its last Content-Transfer-Encoding field deciding): from past
// the empty line that ends the block to the next boundary line, or to the
// end of the message.
std::vector<std::pair<size_t, size_t>> Base64Contents(const std::string& message) {
  const auto nextLine = [&](size_t pos) {
    const size_t lf = message.find('\n', pos);
    return lf == std::string::npos ? message.size() : lf + 1;
  };
  std::vector<std::string> delimiters;
  for (const BoundaryParameter& parameter : BoundaryParameters(message)) {
    delimiters.push_back("--" + parameter.boundary);
  }
  const std::vector<size_t> fields = FieldLines(message, "content-transfer-encoding");
  std::vector<std::pair<size_t, size_t>> contents;
  for (size_t k = 0; k < fields.size(); ++k) {
    size_t blockEnd = fields[k];
    while (
        blockEnd < message.size() &&
        !WithoutLineEnd(std::string_view(message).substr(blockEnd, nextLine(blockEnd) - blockEnd))
             .empty()) {
      blockEnd = nextLine(blockEnd);
    }
    if (blockEnd >= message.size() || (k + 1 < fields.size() && fields[k + 1] < blockEnd)) continue;
    const size_t valueStart = message.find(':', fields[k]) + 1;
    const std::string value = Unfolded(
        std::string_view(message).substr(valueStart, FieldEnd(message, fields[k]) - valueStart));
    if (!SameIgnoringCase(value.substr(0, value.find_first_of(" \t(")), "base64")) continue;
    const size_t start = nextLine(blockEnd);
    size_t end = start;
    bool boundary = false;
    while (end < message.size() && !boundary) {
      for (const std::string& delimiter : delimiters) {
        boundary = boundary || message.compare(end, delimiter.size(), delimiter) == 0;
      }
      if (!boundary) end = nextLine(end);
    }
    contents.emplace_back(start, end);
  }
  return contents;
}

// The message with each base64 content that goes on after padding written
// as one stream: its pieces decoded each with its own padding, the bytes
// encoded again.
std::string Base64PiecesJoined(const std::string& message) {
  std::string repaired = message;
  const std::vector<std::pair<size_t, size_t>> contents = Base64Contents(message);
  for (auto content = contents.rbegin(); content != contents.rend(); ++content) {
    const auto [start, end] = *content;
    const std::string_view text = std::string_view(message).substr(start, end - start);
    int joined = 0;
    const std::string encoded = Base64(DecodeBase64Pieces(text, &joined));
    if (joined == 0) continue;
    const std::string eol(LineEndOf(text.substr(0, text.find('\n') + 1)));
    std::string lines;
    for (size_t at = 0; at < encoded.size(); at += 76) {
      lines += encoded.substr(at, 76) + (eol.empty() ? "\n" : eol);
    }
    repaired.replace(start, end - start, lines);
  }
  return repaired;
}

// E: ours decodes base64 text that goes on after a padded group.
bool DecodesBase64AfterPadding(std::string_view field, const Decompositions& seen) {
  return RepairAccountsFor(field, seen, Base64PiecesJoined(seen.message));
}

// The value with every unquoted parameter value cut at the blank or
// comment that follows it ("boundary=b x;" becomes "boundary=b;").
std::string WithoutWordsAfterParameterValues(std::string_view value) {
  // Folds count as blanks: a comment may stand on a line of its own.
  const auto isSpace = [](char c) { return IsBlank(c) || c == '\r' || c == '\n'; };
  std::string repaired;
  size_t pos = 0;
  while (pos <= value.size()) {
    const size_t semicolon = std::min(value.find(';', pos), value.size());
    std::string_view parameter = value.substr(pos, semicolon - pos);
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos) {
      size_t start = equals + 1;
      while (start < parameter.size() && isSpace(parameter[start])) ++start;
      if (start < parameter.size() && parameter[start] != '"') {
        size_t end = start;
        while (end < parameter.size() && !isSpace(parameter[end]) && parameter[end] != '(') ++end;
        parameter = parameter.substr(0, end);
      }
    }
    repaired.append(parameter);
    if (semicolon < value.size()) repaired.push_back(';');
    pos = semicolon + 1;
  }
  return repaired;
}

// A word or comment after an unquoted parameter value ("boundary=b x"):
// ours ends the value there, GMime keeps the rest in it (and finds no
// parts with that boundary, or no such charset).
bool EndsParameterValueAtBlank(std::string_view field, const Decompositions& seen) {
  return RepairAccountsFor(
      field, seen,
      WithFieldValuesRepaired(seen.message, "content-type", [](std::string_view value) {
        return WithoutWordsAfterParameterValues(value);
      }));
}

// The message with every quoted boundary that a fold splits joined again:
// the fold's line break and the blanks it leaves at the boundary's end
// removed.
std::string WithBoundaryFoldsJoined(const std::string& message) {
  const auto isSpace = [](char c) { return IsBlank(c) || c == '\r' || c == '\n'; };
  std::string repaired = message;
  const std::string lower = LowerCase(message);
  // From the last to the first, so that earlier offsets stay valid.
  std::vector<size_t> names;
  for (size_t at = lower.find("boundary"); at != std::string::npos;
       at = lower.find("boundary", at + 1)) {
    names.push_back(at);
  }
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    size_t i = *name + 8;
    while (i < message.size() && isSpace(message[i])) ++i;
    if (i >= message.size() || message[i] != '=') continue;
    ++i;
    while (i < message.size() && isSpace(message[i])) ++i;
    if (i >= message.size() || message[i] != '"') continue;
    const size_t start = i + 1;
    const size_t close = message.find('"', start);
    if (close == std::string::npos) continue;
    std::string boundary = message.substr(start, close - start);
    if (boundary.find_first_of("\r\n") == std::string::npos) continue;
    std::erase_if(boundary, [](char c) { return c == '\r' || c == '\n'; });
    while (!boundary.empty() && IsBlank(boundary.back())) boundary.pop_back();
    repaired.replace(start, close - start, boundary);
  }
  return repaired;
}

// A quoted boundary split by a fold ("boundary=\"b\n\t\""): ours joins it
// and finds the parts; GMime keeps the blank the fold leaves in it, so no
// boundary line matches and the parts are lost.
bool JoinsFoldedBoundary(std::string_view field, const Decompositions& seen) {
  return RepairAccountsFor(field, seen, WithBoundaryFoldsJoined(seen.message));
}

// A message whose lines end in a lone CR: ours reads it line by line, as
// if each CR were an LF; GMime reads the whole text as one header field.
bool ReadsCrLineEnds(std::string_view field, const Decompositions& seen) {
  const std::string& message = seen.message;
  const size_t lf = message.find('\n');
  const std::string_view beforeLf = std::string_view(message).substr(0, lf);
  if (beforeLf.find(lf == std::string::npos ? "\r" : "\r\r") == std::string_view::npos) {
    return false;
  }
  std::string repaired = message;
  for (size_t i = 0; i < repaired.size(); ++i) {
    if (repaired[i] == '\r' && (i + 1 == repaired.size() || repaired[i + 1] != '\n')) {
      repaired[i] = '\n';
    }
  }
  // Ours reads the copy's header lines as it reads the message's, but the
  // raw line searches (the fallback addresses, the relay addresses) run
  // on the message itself, so only the parser's fields are compared.
  return RepairAccountsFor(field, seen, repaired);
}

// --- Encoded words in the subject.

bool IsUnknownCharset(std::string_view charset) {
  std::string converted;
  size_t invalid = 0;
  return !ConvertCharsetReplacing("a", charset, "UTF-8", &converted, &invalid);
}

// F2: ours keeps the bytes of a word in a charset no converter knows;
// GMime keeps only their ASCII ones. So GMime's subject is ours with the
// other bytes of those words left out.
bool KeepsBytesOfUnknownCharset(std::string_view, const Decompositions& seen) {
  std::string expected = seen.ours.subject;
  size_t from = 0;
  bool any = false;
  for (const std::string& value : FieldValues(seen.message, "subject")) {
    for (const EncodedWord& word : EncodedWords(value)) {
      if (!IsUnknownCharset(word.charset)) continue;
      const std::string bytes = DecodedWord(word);
      std::string ascii;
      for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
      }
      if (ascii == bytes) continue;
      const size_t at = expected.find(bytes, from);
      if (at == std::string::npos) return false;
      expected.replace(at, bytes.size(), ascii);
      from = at + ascii.size();
      any = true;
    }
  }
  return any && expected == seen.gmime.subject;
}

inline bool IsUtf8Charset(std::string_view charset) {
  return SameIgnoringCase(charset, "utf-8") || SameIgnoringCase(charset, "utf8");
}

// How many bytes of a UTF-8 character the text ends inside of, its lead
// byte included; 0 when it ends on a whole character.
inline size_t CutCharacterLength(std::string_view bytes) {
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return back < length ? back : 0;
  }
  return 0;
}

// Whether `longer` is `shorter` but for some runs of "?" being longer;
// *extra counts the "?" it has more.
bool SameButForLongerReplacementRuns(std::string_view shorter, std::string_view longer,
                                     size_t* extra) {
  *extra = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < shorter.size() && j < longer.size()) {
    if (shorter[i] == '?' && longer[j] == '?') {
      size_t a = 0;
      size_t b = 0;
      while (i < shorter.size() && shorter[i] == '?') ++i, ++a;
      while (j < longer.size() && longer[j] == '?') ++j, ++b;
      if (b < a) return false;
      *extra += b - a;
    } else if (shorter[i] == longer[j]) {
      ++i;
      ++j;
    } else {
      return false;
    }
  }
  return i == shorter.size() && j == longer.size();
}

// F4: a run of UTF-8 words that ends inside a character comes out as one
// "?" from ours and one per byte from GMime; otherwise the subjects agree.
bool WritesOneReplacementForCutCharacter(std::string_view, const Decompositions& seen) {
  size_t expected = 0;
  for (const std::string& value : FieldValues(seen.message, "subject")) {
    for (const EncodedRun& run : EncodedRuns(value)) {
      if (!IsUtf8Charset(run.charset)) continue;
      std::string bytes;
      for (const EncodedWord& word : run.words) bytes += DecodedWord(word);
      const size_t cut = CutCharacterLength(bytes);
      if (cut > 1) expected += cut - 1;
    }
  }
  size_t extra = 0;
  return expected > 0 &&
         SameButForLongerReplacementRuns(seen.ours.subject, seen.gmime.subject, &extra) &&
         extra == expected;
}

const char* Explanation(const FieldDifference& difference, const Decompositions& seen);

// F3 (see IsKnownSubjectDifference), with what another intended difference
// of the subject explains beside it (an unknown charset, say).
bool LosesWordsAfterPaddedOne(std::string_view, const Decompositions& seen) {
  return IsKnownSubjectDifference(
      seen.ours, seen.gmime, seen.message,
      [](const std::string& repaired, const MessageFields& ours, const MessageFields& gmime) {
        return Explanation({"subject", ours.subject, gmime.subject}, {repaired, ours, gmime}) !=
               nullptr;
      });
}

// --- Dates the decomposition takes from the parser.

constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kDayNames[] = {"Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri"};

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A digit run's value; long runs saturate.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value < 1000000 ? value * 10 + (c - '0') : value;
  return value;
}

// A Date value read into its parts, in the RFC 5322 order (weekday, day,
// month, year, time, zone; obsolete forms included) or the asctime one
// (weekday, month, day, time, year). Comments are passed over.
struct DateReading {
  int day = -1;
  int month = -1;    // 1 to 12
  std::string year;  // as written
  int hour = -1;
  int minute = -1;
  int second = 0;
  std::string zone;              // as written; empty when there is none
  bool commaAgainstDay = false;  // set off from the weekday: "Thu ,19 Dec 2002"
  bool otherForm = false;        // "21-Sep-2002", "2002-09-21", "2002/09/21"
};

DateReading ReadDate(std::string_view value) {
  DateReading date;
  std::string text;
  int depth = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '(' || (c == ')' && depth > 0)) {
      depth += c == '(' ? 1 : -1;
      text.push_back(' ');
    } else if (depth == 0 && c == ',') {
      const bool blankBefore = !text.empty() && IsBlank(text.back());
      const bool blankAfter = i + 1 == value.size() || IsBlank(value[i + 1]);
      date.commaAgainstDay = date.commaAgainstDay || (blankBefore && !blankAfter);
      text.push_back(' ');
    } else if (depth == 0) {
      text.push_back(c);
    }
  }
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) ++pos;
    const std::string_view token = std::string_view(text).substr(start, pos - start);
    if (token.empty()) break;
    const size_t colon = token.find(':');
    if (token.find_first_of("-/", 1) != std::string_view::npos) {
      date.otherForm = true;
    } else if (colon != std::string_view::npos && date.hour < 0) {
      const size_t colon2 = token.find(':', colon + 1);
      const std::string_view seconds =
          colon2 == std::string_view::npos ? "0" : token.substr(colon2 + 1);
      const std::string_view minutes = token.substr(colon + 1, colon2 - colon - 1);
      if (!AllDigits(token.substr(0, colon)) || !AllDigits(minutes) || !AllDigits(seconds)) {
        date.otherForm = true;
      }
      date.hour = Number(token.substr(0, colon));
      date.minute = Number(minutes);
      date.second = Number(seconds);
    } else if ((token[0] == '+' || token[0] == '-') && AllDigits(token.substr(1))) {
      if (date.zone.empty()) date.zone = token;
    } else if (AllDigits(token)) {
      if (date.day < 0 && token.size() <= 2) {
        date.day = Number(token);
      } else if (date.year.empty()) {
        date.year = token;
      }
    } else if (StartsWithIgnoreCase(token, "mon") || StartsWithIgnoreCase(token, "tue") ||
               StartsWithIgnoreCase(token, "wed") || StartsWithIgnoreCase(token, "thu") ||
               StartsWithIgnoreCase(token, "fri") || StartsWithIgnoreCase(token, "sat") ||
               StartsWithIgnoreCase(token, "sun")) {
      // The weekday, which both compute anew from the date.
    } else if (date.month < 0 && token.size() >= 3) {
      for (int m = 0; m < 12; ++m) {
        if (StartsWithIgnoreCase(token, kMonthNames[m])) date.month = m + 1;
      }
      if (date.month < 0 && date.zone.empty()) date.zone = token;
    } else if (date.zone.empty()) {
      date.zone = token;
    }
  }
  return date;
}

bool IsComplete(const DateReading& date) {
  return !date.otherForm && date.day >= 0 && date.month > 0 && !date.year.empty() && date.hour >= 0;
}

bool IsNumericZone(std::string_view zone) {
  return zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && AllDigits(zone.substr(1));
}

// A letter of the military zones (A to Z without J), Z (UT) aside.
bool IsMilitaryZone(std::string_view zone) {
  const char letter = zone.empty() ? '\0' : Lower(zone[0]);
  return zone.size() == 1 && letter >= 'a' && letter <= 'y' && letter != 'j';
}

// A numeric zone no clock shows ("+2400", "+1260").
bool IsZoneOutOfRange(std::string_view zone) {
  return IsNumericZone(zone) && (Number(zone.substr(1, 2)) >= 24 || Number(zone.substr(3)) >= 60);
}

// The year as RFC 5322 reads it: two digits are 1950 to 2049, three digits
// 1900 plus them, more digits as written.
int YearOf(const DateReading& date) {
  const int year = Number(date.year);
  if (date.year.size() <= 2) return year < 50 ? 2000 + year : 1900 + year;
  return date.year.size() == 3 ? 1900 + year : year;
}

// The zone as a signed hhmm number, as RFC 5322 reads it: a numeric one as
// written, a named one by its offset, anything else as no known offset (a
// military letter among them, whose sign was never agreed on), written
// +0000.
int ZoneOf(std::string_view zone) {
  if (IsNumericZone(zone)) return (zone[0] == '-' ? -1 : 1) * Number(zone.substr(1));
  static constexpr std::pair<std::string_view, int> kNamed[] = {
      {"ut", 0},     {"utc", 0},    {"gmt", 0},    {"z", 0},      {"est", -500}, {"edt", -400},
      {"cst", -600}, {"cdt", -500}, {"mst", -700}, {"mdt", -600}, {"pst", -800}, {"pdt", -700}};
  for (const auto& [name, offset] : kNamed) {
    if (LowerCase(zone) == name) return offset;
  }
  return 0;
}

// The date as both decompositions write it, "Sat, 21 Sep 2002 13:50:16
// +0100", the weekday computed (Zeller's congruence); empty for a time or
// day that cannot be.
std::string DateText(const DateReading& date, int year, int zone) {
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = date.month == 2 && leap ? 29 : kDays[date.month - 1];
  if (date.day < 1 || date.day > days || date.hour > 23 || date.minute > 59 || date.second > 60) {
    return std::string();
  }
  const int m = date.month < 3 ? date.month + 12 : date.month;
  const int y = date.month < 3 ? year - 1 : year;
  const int weekday =
      (date.day + 13 * (m + 1) / 5 + y % 100 + y % 100 / 4 + y / 100 / 4 + 5 * (y / 100)) % 7;
  char text[80];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d %c%04d",
                std::string(kDayNames[weekday]).c_str(), date.day,
                std::string(kMonthNames[date.month - 1]).c_str(), year, date.hour, date.minute,
                date.second, zone < 0 ? '-' : '+', zone < 0 ? -zone : zone);
  return text;
}

// G1: a two-digit year GMime puts a century later.
bool IsYearGMimeMovesOn(const DateReading& date) {
  return date.year.size() == 2 && Number(date.year) >= 50 && Number(date.year) <= 69;
}

// G2, G3, G7, G8: what GMime refuses the whole date for: a three-digit
// year, a year before 1969 or past 9999, a second of 60, the weekday's
// comma set off from it and against the day ("Thu ,19 Dec").
bool IsDateGMimeRefuses(const DateReading& date) {
  const int year = YearOf(date);
  return date.year.size() == 3 || (date.year.size() >= 4 && (year < 1969 || year > 9999)) ||
         date.second == 60 || date.commaAgainstDay;
}

// Whether both dates are what ours and GMime make of the reading: ours
// as RFC 5322 reads it; GMime none when it refuses the date, else with its
// own century for two-digit years, an offset of its choosing for a
// military letter and +0000 for a zone out of range.
bool DatesAsRead(const DateReading& date, const Decompositions& seen) {
  if (!IsComplete(date) || seen.ours.date != DateText(date, YearOf(date), ZoneOf(date.zone))) {
    return false;
  }
  if (IsDateGMimeRefuses(date)) return seen.gmime.date.empty();
  const std::string_view gmimeZone =
      seen.gmime.date.size() >= 5
          ? std::string_view(seen.gmime.date).substr(seen.gmime.date.size() - 5)
          : std::string_view();
  const int zone = IsMilitaryZone(date.zone)     ? ZoneOf(gmimeZone)
                   : IsZoneOutOfRange(date.zone) ? 0
                                                 : ZoneOf(date.zone);
  return seen.gmime.date ==
         DateText(date, YearOf(date) + (IsYearGMimeMovesOn(date) ? 100 : 0), zone);
}

// The first Date field of the message, read into its parts.
DateReading MessageDate(const std::string& message) {
  const std::vector<std::string> values = FieldValues(message, "date");
  return values.empty() ? DateReading() : ReadDate(values.front());
}

bool ReadsTwoDigitYearAsRfc5322Does(std::string_view, const Decompositions& seen) {
  const DateReading date = MessageDate(seen.message);
  return IsYearGMimeMovesOn(date) && DatesAsRead(date, seen);
}

bool ReadsZoneAsWritten(std::string_view, const Decompositions& seen) {
  const DateReading date = MessageDate(seen.message);
  return (IsMilitaryZone(date.zone) || IsZoneOutOfRange(date.zone)) && DatesAsRead(date, seen);
}

bool ReadsDateGMimeRefuses(std::string_view, const Decompositions& seen) {
  const DateReading date = MessageDate(seen.message);
  return IsDateGMimeRefuses(date) && DatesAsRead(date, seen);
}

// G6: ours reads no date from a form outside RFC 5322.
bool ReadsNoOtherDateForm(std::string_view, const Decompositions& seen) {
  return MessageDate(seen.message).otherForm && seen.ours.date.empty() && !seen.gmime.date.empty();
}

// --- The table.

struct IntendedDifference {
  const char* name;
  std::vector<std::string_view> fields;
  bool (*recognises)(std::string_view field, const Decompositions& seen);
  const char* reason;
};

constexpr char kHeaderlessText[] = "text that does not begin with a header field";
constexpr char kBracketedText[] = "bracketed text kept as it stands";
constexpr char kUnclosedQuote[] = "unclosed quote before a bare address";
constexpr char kUnclosedComment[] = "unclosed comment";
constexpr char kBoundaryLineEnd[] = "boundary line ended unlike the content";
constexpr char kBase64AfterPadding[] = "base64 data after a padded group";
constexpr char kPaddedBase64Word[] = "encoded words after a padded base64 one";
constexpr char kUnknownCharset[] = "unknown charset in an encoded word";
constexpr char kCutCharacter[] = "encoded word ending inside a character";
constexpr char kTwoDigitYear[] = "two-digit year 50 to 69";
constexpr char kZoneAsWritten[] = "military or out-of-range zone";
constexpr char kDateGMimeRefuses[] = "date GMime refuses";
constexpr char kOtherDateForm[] = "date outside the RFC 5322 forms";
constexpr char kParameterWord[] = "word after an unquoted parameter value";
constexpr char kCrLineEnds[] = "lines ended by a lone CR";
constexpr char kFoldedBoundary[] = "boundary split by a fold inside its quotes";

const std::vector<std::string_view> kAddressFields = {"to", "cc", "from", "bcc"};

const IntendedDifference kIntendedDifferences[] = {
    {kHeaderlessText,
     {"body", "content type"},
     TakesHeaderlessTextAsContent,
     "GMime loses every line a reader sees; ours reads a block whose first line is no field as "
     "no header at all"},
    {kBracketedText, kAddressFields, KeepsBracketedText,
     "mailers put all kinds of text between the brackets (the corpus has \"<Undisclosed "
     "Recipients@...>\"); it still names the recipient whose traces the normaliser removes"},
    {kUnclosedQuote, kAddressFields, KeepsAddressesAfterUnclosedQuote,
     "the bracketed address after the unclosed quote is one a reader sees, where GMime drops the "
     "whole field"},
    {kUnclosedComment, kAddressFields, ReadsUpToUnclosedComment,
     "the addresses before the comment are those a reader sees, where GMime keeps the raw text "
     "or loses them"},
    {kBoundaryLineEnd,
     {"body"},
     CutsContentLineEndBeforeBoundary,
     "GMime cuts the content's line end by the boundary line's own, so it drops real text or "
     "keeps a line-end byte"},
    {kParameterWord,
     {"body", "html", "content type", "attachments"},
     EndsParameterValueAtBlank,
     "a blank ends an unquoted value (mailers write words and comments after it), so ours still "
     "finds the parts and the charset the field names, where GMime loses them"},
    {kFoldedBoundary,
     {"body", "html", "content type", "attachments"},
     JoinsFoldedBoundary,
     "a boundary ends in no blank, so the one a fold leaves is no part of it; the boundary lines "
     "match it and a reader sees the parts, where GMime loses them"},
    {kCrLineEnds,
     {"body", "html", "content type", "attachments", "subject", "to", "cc", "from", "bcc", "date"},
     ReadsCrLineEnds,
     "a message whose lines end in a lone CR is one a reader reads line by line, where GMime "
     "reads it as one header field and loses its text"},
    {kBase64AfterPadding,
     {"body"},
     DecodesBase64AfterPadding,
     "the text of the later pieces is what a reader sees, where GMime stops at the first \"=\""},
    {kPaddedBase64Word,
     {"subject"},
     LosesWordsAfterPaddedOne,
     "GMime drops every encoded word that follows a padded base64 word of the same charset; "
     "ours decodes each word on its own and keeps the text a reader sees"},
    {kUnknownCharset,
     {"subject"},
     KeepsBytesOfUnknownCharset,
     "GMime loses the letters it cannot convert; ours keeps the bytes as they stand"},
    {kCutCharacter,
     {"subject"},
     WritesOneReplacementForCutCharacter,
     "ours follows Unicode's recommended practice of one replacement per maximal ill-formed "
     "sequence"},
    {kTwoDigitYear,
     {"date"},
     ReadsTwoDigitYearAsRfc5322Does,
     "RFC 5322 (section 4.3) reads two-digit years 50 to 99 as 1950 to 1999"},
    {kZoneAsWritten,
     {"date"},
     ReadsZoneAsWritten,
     "RFC 5322 gives a military zone letter no known offset, since its sign was never agreed "
     "on, and ours keeps a numeric zone as the message writes it"},
    {kDateGMimeRefuses,
     {"date"},
     ReadsDateGMimeRefuses,
     "the date is still the one the message states (RFC 5322 allows a three-digit year, a "
     "second of 60 and blanks round the weekday's comma)"},
    {kOtherDateForm,
     {"date"},
     ReadsNoOtherDateForm,
     "ours reads the RFC 5322 form and its obsolete variants only, not every form some mailer "
     "invented"},
};

// The name of the intended difference that explains `difference`, or null.
const char* Explanation(const FieldDifference& difference, const Decompositions& seen) {
  for (const IntendedDifference& intended : kIntendedDifferences) {
    for (std::string_view field : intended.fields) {
      if (difference.field == field && intended.recognises(field, seen)) return intended.name;
    }
  }
  return nullptr;
}

// A difference and the intended one that explains it (null when none
// does).
struct JudgedDifference {
  FieldDifference difference;
  const char* explainedBy = nullptr;
};

// Decomposes `message` with both parsers and judges every difference.
std::vector<JudgedDifference> JudgedDifferences(const std::string& message) {
  MessageFields ours;
  MessageFields gmime;
  const bool oursOk = ProcessString(message, &ours);
  const bool gmimeOk = ProcessString(message, &gmime, ParseMimeMessageWithGMime);
  std::vector<FieldDifference> differences = FieldDifferences(ours, gmime);
  if (oursOk != gmimeOk) {
    differences.push_back({"result", oursOk ? "true" : "false", gmimeOk ? "true" : "false"});
  }
  const Decompositions seen{message, ours, gmime};
  std::vector<JudgedDifference> judged;
  for (FieldDifference& difference : differences) {
    const char* explainedBy = Explanation(difference, seen);
    judged.push_back({std::move(difference), explainedBy});
  }
  return judged;
}

// ---------------------------------------------------------------------------

// The corpus messages to alter: every kMessageStride-th one and every one
// that uses a boundary, envelope line removed (a reordered header block
// would otherwise carry it into the middle).
struct Source {
  std::string name;
  std::string text;
  bool multipart = false;
};

std::vector<Source> ChosenMessages() {
  std::vector<Source> chosen;
  size_t index = 0;
  for (const char* kind : {"spam", "ham"}) {
    for (const std::string& path : CorpusFiles(kind)) {
      std::string text = StripMboxEnvelope(ReadFileBytes(path));
      const bool multipart = !BoundaryParameters(text).empty();
      if (multipart || index % kMessageStride == 0) {
        chosen.push_back({std::string(kind) + "/" + std::filesystem::path(path).filename().string(),
                          std::move(text), multipart});
      }
      ++index;
    }
  }
  return chosen;
}

struct Tally {
  int variants = 0;
  int differing = 0;  // with a difference no intended one explains
  int explained = 0;  // with differences, all of them intended ones
};

// The unexplained differences of one shape of alteration: how many
// variants, how often each field differs, and the first few examples.
struct ShapeReport {
  int variants = 0;
  std::map<std::string, int> fields;
  std::string examples;
};

std::string Hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "0x%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

// The shape a variant's differences are grouped by: the kind and shape of
// its one alteration; for combined alterations, any of which could be the
// cause, the first field that differs.
std::string ShapeOf(const Variant& variant, const std::vector<FieldDifference>& differences) {
  if (variant.kind != kCombined) {
    return std::string(kMutationKinds[variant.kind].name) + ": " +
           variant.steps.front().second.shape;
  }
  return "combined, differing in " + differences.front().field + " and maybe more";
}

// Which variant of which message (under the run's seed), and how it was made.
std::string DescribeVariant(const Source& source, size_t index, const Variant& variant) {
  std::string text = source.name + ", variant " + std::to_string(index) + "\n";
  for (const auto& [kind, step] : variant.steps) {
    text += "  altered: " + std::string(kMutationKinds[kind].name) + ": " + step.shape +
            (step.detail.empty() ? "" : " [" + step.detail + "]") + "\n";
  }
  return text;
}

TEST(MimeVariantDifferentialTest, AlteredCorpusMessagesDecomposeAsWithGMime) {
  SIGSPAM_REQUIRE_CORPUS();
  const uint64_t seed = BaseSeed();
  const char* dumpDirectory = std::getenv("SIGSPAM_MIME_VARIANT_DUMP");
  const std::vector<Source> messages = ChosenMessages();

  Tally tallies[kKinds + 1];
  std::map<std::string, int> differingFields;
  std::map<std::string, int> explainedBy;
  std::map<std::string, ShapeReport> shapes;
  int unexplained = 0;

  Variant variant;
  for (size_t m = 0; m < messages.size(); ++m) {
    const Source& source = messages[m];
    const size_t perRound = kKinds + kCombinedVariantsPerRound;
    const size_t variants = perRound * (source.multipart ? kMultipartRounds : 1);
    for (size_t v = 0; v < variants; ++v) {
      const size_t kind = v % perRound < kKinds ? v % perRound : kCombined;
      const uint64_t variantSeed = Mix(Mix(seed, m), v);
      if (!MakeVariant(source.text, kind, variantSeed, &variant)) continue;
      Tally& tally = tallies[kind];
      ++tally.variants;

      const std::vector<JudgedDifference> judged = JudgedDifferences(variant.text);
      std::vector<FieldDifference> left;
      for (const JudgedDifference& difference : judged) {
        if (difference.explainedBy != nullptr) {
          ++explainedBy[difference.explainedBy];
        } else {
          left.push_back(difference.difference);
        }
      }
      if (left.empty()) {
        if (!judged.empty()) ++tally.explained;
        continue;
      }
      ++tally.differing;
      ++unexplained;
      const std::string name = ShapeOf(variant, left);
      ShapeReport& shape = shapes[name];
      ++shape.variants;
      for (const FieldDifference& difference : left) {
        ++differingFields[difference.field];
        ++shape.fields[difference.field];
      }
      std::string description = DescribeVariant(source, v, variant);
      for (const FieldDifference& difference : left) {
        description += "  " + DescribeDifference(difference) + "\n";
      }
      if (dumpDirectory != nullptr) {
        // The variant, and beside it what was done to it and what differs.
        const std::filesystem::path file =
            std::filesystem::path(dumpDirectory) / ("variant-" + std::to_string(unexplained));
        std::ofstream(file.string() + ".eml", std::ios::binary) << variant.text;
        std::ofstream(file.string() + ".txt", std::ios::binary) << name << "\n" << description;
        description = "  dumped as " + file.filename().string() + ".eml\n" + description;
      }
      if (shape.variants <= kExamplesPerShape) shape.examples += description;
    }
  }

  // The summary, failing or not: what was tried and what differed.
  std::string summary = "variants of " + std::to_string(messages.size()) +
                        " corpus messages (seed " + Hex(seed) + ")\n";
  summary += "  mutation kind                  variants  differing  explained\n";
  int total = 0;
  for (size_t k = 0; k <= kKinds; ++k) {
    char line[160];
    std::snprintf(line, sizeof(line), "  %-30s %8d %10d %10d\n",
                  k == kCombined ? "combined" : kMutationKinds[k].name, tallies[k].variants,
                  tallies[k].differing, tallies[k].explained);
    summary += line;
    total += tallies[k].variants;
  }
  char line[160];
  std::snprintf(line, sizeof(line), "  %-30s %8d %10d\n", "all", total, unexplained);
  summary += line;
  for (const auto& [field, count] : differingFields) {
    summary +=
        "  field " + field + " differs, unexplained, in " + std::to_string(count) + " variants\n";
  }
  for (const auto& [name, count] : explainedBy) {
    summary += "  intended difference \"" + name + "\": " + std::to_string(count) + " fields\n";
  }
  std::printf("%s", summary.c_str());

  for (const auto& [name, shape] : shapes) {
    std::string fields;
    for (const auto& [field, count] : shape.fields) {
      fields += (fields.empty() ? "" : ", ") + field + " " + std::to_string(count);
    }
    ADD_FAILURE() << name << ": " << shape.variants << " variants (" << fields << "), for example\n"
                  << shape.examples;
  }
  EXPECT_EQ(unexplained, 0) << "differences no intended one explains (see above)";
  EXPECT_GT(total, 0);
}

// One small message for each shape of difference the variants have turned
// up, so that each stays covered whatever the generator draws: those ours
// was mended for must decompose as with GMime, field for field; each of the
// others must part from GMime only where the intended difference meant for
// it explains the parting.
struct SmallCase {
  const char* shape;
  std::string_view message;
  // The intended difference that explains every field in which the two
  // decompositions part; null when they must not part at all.
  const char* explainedBy;
};

const SmallCase kSmallCases[] = {
    // Line ends.
    {"lone CR line ends", "From: a@b.example\rSubject: s\rTo: u@h.example\r\rbody\rmore\r",
     kCrLineEnds},
    {"lone CR line ends, a multipart",
     "Content-Type: multipart/mixed; boundary=b\r\r--b\rContent-Type: text/plain\r\rcr text\r"
     "--b--\r",
     kCrLineEnds},
    // Parameters.
    {"boundary split by a fold inside its quotes",
     "Content-Type: multipart/mixed; boundary=\"b\n\t\"\n\n--b\n\ntext\n--b--\n", kFoldedBoundary},
    {"a word after the boundary",
     "Content-Type: multipart/alternative; boundary=b x\n\n--b\nContent-Type: text/html\n\n"
     "<html>x</html>\n--b--\n",
     kParameterWord},
    {"a comment after the charset", "Content-Type: text/plain; charset=utf-8 (c)\n\n\xC3\xA9\n",
     kParameterWord},
    // Header blocks.
    {"colonless first line", "X-Stamp No - 6\nSubject: s\n\nbody\n", kHeaderlessText},
    {"text without a header block", "hello world\nsecond line\n", kHeaderlessText},
    {"colonless first line, an HTML block in the text",
     "X-Stamp No - 6\nContent-Type: text/html\n\n<html>body</html>\n", kHeaderlessText},
    {"colonless line between fields", "Subject: s\nX-Stamp No - 6\nTo: u@h.com\n\nbody\n", nullptr},
    {"colonless line after a folded field", "Subject: s\n\tfolded\nX-Stamp No - 6\n\nbody\n",
     nullptr},
    {"envelope line between fields",
     "Subject: s\nFrom someone@example.com  Mon Jan  7 10:00:00 2002\nTo: u@h.com\n\nbody\n",
     nullptr},
    // Address lists.
    {"\">\" missing, an address after it", "To: \"B\" <u@h.com, c@d.com\n\nx\n", nullptr},
    {"\">\" missing in From, an address after it", "From: \"B\" <u@h.com, c@d.com\n\nx\n", nullptr},
    {"\">\" missing, a bracketed address after it", "To: \"B\" <u@h.com, O <o@e.org>\n\nx\n",
     nullptr},
    {"\">\" missing in From, a bracketed address after it",
     "From: \"B\" <u@h.com, O <o@e.org>\n\nx\n", nullptr},
    {"closing quote missing", "To: \"B name  <u@h.com>\n\nx\n", nullptr},
    {"quote before \">\"", "To: <u@h.com\">\n\nx\n", kBracketedText},
    {"quote before \">\", an address after it", "To: <u@h.com\">, O <o@e.org>\n\nx\n",
     kBracketedText},
    {"quote before \">\" in From", "From: <u@h.com\">\n\nx\n", kBracketedText},
    {"quote after \"<\", an address after it", "To: <\"u@h.com>, c@d.com\n\nx\n", kBracketedText},
    {"opening quote missing", "To: Ma, Li\" <u@h.com>\n\nx\n", nullptr},
    // (A second To field keeps the raw-text fallback from hiding what the
    // parsers make of the first.)
    {"unclosed quote before a bare address", "To: \"x u@h.com, O <o@e.org>\nTo: c@d.com\n\nx\n",
     kUnclosedQuote},
    {"unclosed quote before a bare address in From",
     "From: \"x u@h.com, O <o@e.org>\n\nx\nFrom: s <s@t.org>\n", kUnclosedQuote},
    {"group inside a group", "To: A: B: u@h.com;;\n\nx\n", nullptr},
    {"unclosed comment", "To: u@h.com (unclosed\n\nx\n", kUnclosedComment},
    {"unclosed comment, an address after it", "To: u@h.com (unclosed, c@d.com\n\nx\n",
     kUnclosedComment},
    {"unclosed comment in Cc", "Cc: u@h.com (unclosed\n\nx\n", kUnclosedComment},
    {"blank inside a bracketed address", "To: <a b@x.com>, c@d.com\n\nx\n", kBracketedText},
    {"colon inside a bracketed address", "To: <a:b@x.com>, c@d.com\n\nx\n", kBracketedText},
    {"bracketed address with a blank, folded after the colon",
     "To:\n <Undisclosed Recipients@x.com>\n\nx\n", kBracketedText},
    {"fold inside a bracketed address", "To: <a\n\tb@x.com>\n\nx\n", kBracketedText},
    {"doubled \"<\" with a fold between", "To: x <\n <u@h.com>>\n\nx\n", kBracketedText},
    {"bracketed address with dots at the ends of its local part",
     "To: x (comment) <.0.@h.com>, O <o@e.org>\n\nx\n", kBracketedText},
    // Content-Type fields.
    {"Content-Type twice, multipart first",
     "Content-Type: multipart/mixed\nContent-Type: text/html\n\n<b>x</b>\n", nullptr},
    {"Content-Type twice, multipart last",
     "Content-Type: text/html\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b--\n",
     nullptr},
    {"empty parameter before charset", "Content-Type: text/plain;;charset=utf-8\n\n\xC3\xA9\n",
     nullptr},
    {"empty parameter before boundary",
     "Content-Type: multipart/alternative;;boundary=b\n\n--b\nContent-Type: text/html\n\nx\n"
     "--b--\n",
     nullptr},
    // Boundaries, line ends and transfer encodings.
    {"CRLF boundary line after a line ended by LF",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nabc\n--b--\r\n", kBoundaryLineEnd},
    {"LF boundary line after a line ended by CRLF",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nabc\r\n--b--\n", kBoundaryLineEnd},
    {"LF closing line after CRLF content, a boundary line with garbage before it",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nabc\r\n--b-\r\nd\r\n--b--\n",
     kBoundaryLineEnd},
    {"CRLF boundary line after an empty line ended by LF",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nabc\r\n\n--b--\r\n", kBoundaryLineEnd},
    {"base64 text after the padding", "Content-Transfer-Encoding: base64\n\nYWJjZA==\nYWJj\n",
     kBase64AfterPadding},
    {"base64 text after two padded lines",
     "Content-Transfer-Encoding: base64\n\nYQ==\nYWI=\nYWJj\n", kBase64AfterPadding},
    {"text labelled base64, a line of whole groups after an \"=\"",
     "Content-Transfer-Encoding: 8bit\nContent-Transfer-Encoding: base64\n\nMotors & =\n"
     "Machinery Inc\n",
     kBase64AfterPadding},
    {"a word after the transfer encoding",
     "Content-Transfer-Encoding: quoted-printable x\n\nx=3Dy\n", nullptr},
    {"a comment after the transfer encoding",
     "Content-Transfer-Encoding: quoted-printable (c)\n\nx=3Dy\n", nullptr},
    // Encoded words in the subject.
    {"blank inside an encoded word", "Subject: =?utf-8?Q?a b?=\n\nx\n", nullptr},
    {"fold inside an encoded word", "Subject: =?utf-8?B?YWJj\n ZGVm?=\n\nx\n", nullptr},
    {"unknown charset", "Subject: =?x-unknown?Q?caf=E9?=\n\nx\n", kUnknownCharset},
    {"unknown charset between plain words", "Subject: Re: =?x-unknown?B?Y2Fm6Q==?= [list]\n\nx\n",
     kUnknownCharset},
    {"encoded word ending inside a character", "Subject: =?utf-8?Q?a=E6=97?=\n\nx\n",
     kCutCharacter},
    {"encoded word ending inside a character, plain text after it",
     "Subject: =?utf-8?Q?=E6=97=A5=E8=AA?= plain =?utf-8?Q?=9E_x?=\n\nx\n", kCutCharacter},
    {"padded base64 word, another after it", "Subject: =?utf-8?B?YQ==?= =?utf-8?B?Yg==?=\n\nx\n",
     kPaddedBase64Word},
    {"padded base64 word ending inside a character",
     "Subject: =?utf-8?B?5pel5pys6Ko=?= =?utf-8?B?niDjgac=?=\n\nx\n", kPaddedBase64Word},
    {"padded base64 word in an unknown charset, another after it",
     "Subject: =?x-unknown?B?Y2E=?= =?x-unknown?B?Zuk=?=\n\nx\n", kPaddedBase64Word},
    // Dates the decomposition takes from the parser (no "Date: " line).
    {"two-digit year 50 to 69", "Date:\n 21 Sep 69 13:50:16 +0100\n\nx\n", kTwoDigitYear},
    {"two-digit year 50 to 69, asctime order", "Date:\n Sun Sep 21 13:50:16 50\n\nx\n",
     kTwoDigitYear},
    {"three-digit year", "Date:\n 21 Sep 102 13:50:16 +0100\n\nx\n", kDateGMimeRefuses},
    {"year before 1969", "Date:\n 21 Sep 1968 13:50:16 +0100\n\nx\n", kDateGMimeRefuses},
    {"year written with four digits before 1969", "Date:\n 21 Sep 0102 13:50:16 +0100\n\nx\n",
     kDateGMimeRefuses},
    {"year 10000", "Date:\n 21 Sep 10000 13:50:16 +0100\n\nx\n", kDateGMimeRefuses},
    {"zone +2400", "Date:\n 21 Sep 2002 13:50:16 +2400\n\nx\n", kZoneAsWritten},
    {"zone +1260", "Date:\n 21 Sep 2002 13:50:16 +1260\n\nx\n", kZoneAsWritten},
    {"military zone", "Date:\n 21 Sep 2002 13:50:16 A\n\nx\n", kZoneAsWritten},
    {"day-month-year with dashes", "Date:\n 21-Sep-2002 13:50:16 +0100\n\nx\n", kOtherDateForm},
    {"year-month-day with dashes", "Date:\n 2002-09-21 13:50:16 +0100\n\nx\n", kOtherDateForm},
    {"year/month/day and weekday", "Date:\n 2002/09/21 Sat 13:50:16 +0100\n\nx\n", kOtherDateForm},
    {"second 60", "Date:\n 21 Sep 2002 13:50:60 +0100\n\nx\n", kDateGMimeRefuses},
    {"blank before the weekday's comma", "Date:\n Thu ,19 Dec 2002 00:57:44 EST\n\nx\n",
     kDateGMimeRefuses},
    {"weekday's comma set off on both sides, two-digit year 50 to 69",
     "Date:\n Sun\t, 24 Mar 50 21:54:54 UT\n\nx\n", kTwoDigitYear},
};

std::string DescribeJudged(const JudgedDifference& judged) {
  return "  " + DescribeDifference(judged.difference) +
         "\n    explained by: " + (judged.explainedBy != nullptr ? judged.explainedBy : "nothing") +
         "\n";
}

TEST(MimeVariantDifferentialTest, SmallCasesDecomposeAsWithGMime) {
  for (const SmallCase& c : kSmallCases) {
    const std::vector<JudgedDifference> judged = JudgedDifferences(std::string(c.message));
    const std::string meant =
        c.explainedBy != nullptr ? std::string("meant to be explained by \"") + c.explainedBy + "\""
                                 : "meant to decompose alike";
    std::string report;
    for (const JudgedDifference& difference : judged) {
      const bool asMeant = c.explainedBy != nullptr && difference.explainedBy != nullptr &&
                           std::string_view(difference.explainedBy) == c.explainedBy;
      if (!asMeant) report += DescribeJudged(difference);
    }
    if (!report.empty()) ADD_FAILURE() << c.shape << " (" << meant << ")\n" << report;
    // A shape ours was mended for belongs with those that decompose alike.
    if (c.explainedBy != nullptr && judged.empty()) {
      ADD_FAILURE() << c.shape << " (" << meant << "): no difference at all";
    }
  }
}

// Every intended difference keeps a small case of its own, so that a
// predicate that stopped recognising its shape cannot go unnoticed while
// the generator happens not to draw that shape.
TEST(MimeVariantDifferentialTest, EveryIntendedDifferenceHasASmallCase) {
  for (const IntendedDifference& intended : kIntendedDifferences) {
    bool found = false;
    for (const SmallCase& c : kSmallCases) {
      found =
          found || (c.explainedBy != nullptr && std::string_view(c.explainedBy) == intended.name);
    }
    EXPECT_TRUE(found) << intended.name;
  }
}

// The intended differences excuse their shape only: with ours' text of
// the field changed a little (a byte more, a byte less), as a fault of
// ours elsewhere in the field would change it, none of them explains the
// difference any more.
TEST(MimeVariantDifferentialTest, IntendedDifferencesExcuseNoOtherFault) {
  const std::pair<const char*, void (*)(std::string*)> kFaults[] = {
      {"a byte more", [](std::string* text) { text->push_back('#'); }},
      {"a byte less", [](std::string* text) { text->pop_back(); }},
  };
  for (const SmallCase& c : kSmallCases) {
    if (c.explainedBy == nullptr) continue;
    const std::string message(c.message);
    MessageFields ours;
    MessageFields gmime;
    ProcessString(message, &ours);
    ProcessString(message, &gmime, ParseMimeMessageWithGMime);
    for (const FieldDifference& difference : FieldDifferences(ours, gmime)) {
      for (const auto& [fault, apply] : kFaults) {
        MessageFields faulty = ours;
        std::string* text = TextField(&faulty, difference.field);
        if (text == nullptr || text->empty()) continue;
        apply(text);
        const Decompositions seen{message, faulty, gmime};
        const char* explainedBy = Explanation({difference.field, *text, difference.gmime}, seen);
        EXPECT_EQ(explainedBy, nullptr) << c.shape << ": " << difference.field << " with " << fault
                                        << " still explained by \"" << explainedBy << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace sigspam
