// The fields of two decompositions of one message held side by side: the
// engine's MIME decomposer against GMime (tests/reference/gmime_reference.h),
// for the differential tests that feed both the same messages; and a plain
// reading of the message's header block and encoded words, for the checks
// that must know what a field held before either parser read it.
// Header-only, like the other small test helpers.
#ifndef SIGSPAM_TESTS_ANALYSIS_MIME_FIELD_DIFFERENCES_H_
#define SIGSPAM_TESTS_ANALYSIS_MIME_FIELD_DIFFERENCES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/message_decomposition.h"
#include "analysis/message_fields.h"
#include "reference/gmime_reference.h"

namespace sigspam::testing {

// One field whose text differs, named as in the failure reports.
struct FieldDifference {
  std::string field;
  std::string ours;
  std::string gmime;
};

// A field's text cut to a length a failure report can show.
inline std::string Excerpt(const std::string& text) {
  return text.size() <= 300 ? text : text.substr(0, 300) + "...";
}

// The fields of the record the comparisons cover, by the names the
// reports use, in a fixed order.
inline constexpr std::string_view kComparedFields[] = {
    "body",    "html", "to",        "cc",        "from",         "reply-to",    "bcc",
    "subject", "date", "sender ip", "relay ips", "content type", "attachments", "diagnostic"};

// A field of the record by its name in kComparedFields, as text.
inline std::string FieldValue(const MessageFields& fields, std::string_view name) {
  if (name == "body") return fields.body;
  if (name == "html") return fields.html;
  if (name == "to") return fields.to;
  if (name == "cc") return fields.cc;
  if (name == "from") return fields.from;
  if (name == "reply-to") return fields.replyTo;
  if (name == "bcc") return fields.bcc;
  if (name == "subject") return fields.subject;
  if (name == "date") return fields.date;
  if (name == "sender ip") return fields.senderIp;
  if (name == "relay ips") return fields.receivedIps;
  if (name == "content type") return fields.contentType;
  if (name == "attachments") return std::to_string(fields.attachmentCount);
  if (name == "diagnostic") return fields.diagnostic;
  return std::string();
}

// Every compared field that differs, with both values.
inline std::vector<FieldDifference> FieldDifferences(const MessageFields& ours,
                                                     const MessageFields& gmime) {
  std::vector<FieldDifference> differences;
  for (std::string_view name : kComparedFields) {
    std::string a = FieldValue(ours, name);
    std::string b = FieldValue(gmime, name);
    if (a != b) differences.push_back({std::string(name), std::move(a), std::move(b)});
  }
  return differences;
}

// One difference as a failure report shows it: the field, then both values.
// Long values are shown from a little before the first byte where they
// part, which is seldom within the first few hundred bytes of a body.
inline std::string DescribeDifference(const FieldDifference& difference) {
  const std::string& ours = difference.ours;
  const std::string& gmime = difference.gmime;
  if (ours.size() <= 300 && gmime.size() <= 300) {
    return difference.field + ":\n    ours:  [" + ours + "]\n    gmime: [" + gmime + "]";
  }
  size_t at = 0;
  while (at < ours.size() && at < gmime.size() && ours[at] == gmime[at]) ++at;
  const size_t from = at > 100 ? at - 100 : 0;
  return difference.field + " (" + std::to_string(ours.size()) + " and " +
         std::to_string(gmime.size()) + " bytes, parting at byte " + std::to_string(at) +
         "):\n    ours:  [" + (from > 0 ? "..." : "") + Excerpt(ours.substr(from)) +
         "]\n    gmime: [" + (from > 0 ? "..." : "") +
         Excerpt(from < gmime.size() ? gmime.substr(from) : std::string()) + "]";
}

// The fields that differ, each described as above.
inline std::vector<std::string> Differences(const MessageFields& ours, const MessageFields& gmime) {
  std::vector<std::string> described;
  for (const FieldDifference& difference : FieldDifferences(ours, gmime)) {
    described.push_back(DescribeDifference(difference));
  }
  return described;
}

// ---------------------------------------------------------------------------
// The raw header block, read plainly and never by either parser, for the
// checks that must know what a field held as it stands in the message.

inline char LowerByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  }
  return true;
}

// One field of the header block: its name, and its value as it stands
// (folds included, the line end that closes it left out) with the value's
// offset in the message.
struct RawField {
  std::string_view name;
  std::string_view value;
  size_t valueStart = 0;
};

// Where the message's own text starts: past an mbox "From " envelope line,
// which both parsers skip.
inline size_t MessageStart(std::string_view message) {
  if (message.substr(0, 5) != "From ") return 0;
  const size_t lf = message.find('\n');
  return lf == std::string_view::npos ? message.size() : lf + 1;
}

// The length of the field name that opens `line` ("Subject" of "Subject:
// x", blanks before the colon allowed); 0 when the line opens no field.
inline size_t FieldNameLength(std::string_view line) {
  size_t name = 0;
  while (name < line.size() && line[name] > ' ' && line[name] < 0x7f && line[name] != ':') ++name;
  size_t colon = name;
  while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
  return name > 0 && colon < line.size() && line[colon] == ':' ? name : 0;
}

// The fields of the header block that starts the message. A line that
// starts with a blank continues the field before it, a line that opens no
// field is passed over (with its continuation lines), and an empty line
// ends the block.
inline std::vector<RawField> RawFields(std::string_view message) {
  std::vector<RawField> fields;
  bool continuing = false;
  size_t pos = MessageStart(message);
  while (pos < message.size()) {
    const size_t lf = message.find('\n', pos);
    const size_t next = lf == std::string_view::npos ? message.size() : lf + 1;
    size_t end = lf == std::string_view::npos ? message.size() : lf;
    if (end > pos && message[end - 1] == '\r') --end;
    const std::string_view line = message.substr(pos, end - pos);
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (continuing) {
        RawField& field = fields.back();
        field.value = message.substr(field.valueStart, end - field.valueStart);
      }
    } else if (const size_t name = FieldNameLength(line); name > 0) {
      const size_t valueStart = line.find(':') + 1;
      fields.push_back({line.substr(0, name), line.substr(valueStart), pos + valueStart});
      continuing = true;
    } else {
      continuing = false;
    }
    pos = next;
  }
  return fields;
}

// A value as the parsers read it: line breaks of its folds removed, blanks
// round it cut.
inline std::string Unfolded(std::string_view value) {
  std::string text;
  for (char c : value) {
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// The unfolded values of the header fields called `name` (any letter case).
inline std::vector<std::string> FieldValues(std::string_view message, std::string_view name) {
  std::vector<std::string> values;
  for (const RawField& field : RawFields(message)) {
    if (SameIgnoringCase(field.name, name)) values.push_back(Unfolded(field.value));
  }
  return values;
}

// ---------------------------------------------------------------------------
// Encoded words (RFC 2047) of a header value.

struct EncodedWord {
  std::string charset;
  char encoding = 'Q';  // 'B' or 'Q'
  std::string text;     // between the third "?" and the closing "?="
  size_t start = 0;     // offsets in the value, "=?" to past "?="
  size_t end = 0;
};

// The encoded words of an unfolded value, blanks inside the encoded text
// allowed (as both parsers take them).
inline std::vector<EncodedWord> EncodedWords(std::string_view value) {
  std::vector<EncodedWord> words;
  size_t pos = 0;
  while ((pos = value.find("=?", pos)) != std::string_view::npos) {
    const size_t mark = value.find('?', pos + 2);
    const char encoding = mark == std::string_view::npos || mark + 2 >= value.size()
                              ? '\0'
                              : static_cast<char>(LowerByte(value[mark + 1]) - 'a' + 'A');
    const size_t close = mark == std::string_view::npos ? mark : value.find("?=", mark + 3);
    const std::string_view charset =
        mark == std::string_view::npos ? std::string_view() : value.substr(pos + 2, mark - pos - 2);
    if ((encoding != 'B' && encoding != 'Q') || value[mark + 2] != '?' || charset.empty() ||
        charset.find_first_of(" \t") != std::string_view::npos || close == std::string_view::npos) {
      pos += 2;
      continue;
    }
    words.push_back({std::string(charset), encoding,
                     std::string(value.substr(mark + 3, close - mark - 3)), pos, close + 2});
    pos = close + 2;
  }
  return words;
}

// The bytes of base64 text, padded or not; bytes outside the alphabet are
// passed over and the first "=" ends the data.
inline std::string DecodeBase64Text(std::string_view text) {
  static constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t digit = kDigits.find(c);
    if (digit == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// Bytes in base64, padded.
inline std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

// The bytes an encoded word stands for.
inline std::string DecodedWord(const EncodedWord& word) {
  if (word.encoding == 'B') return DecodeBase64Text(word.text);
  std::string bytes;
  const auto hex = [](char c) {
    const char lower = LowerByte(c);
    if (lower >= '0' && lower <= '9') return lower - '0';
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < word.text.size(); ++i) {
    const char c = word.text[i];
    if (c == '_') {
      bytes.push_back(' ');
    } else if (c == '=' && i + 2 < word.text.size() && hex(word.text[i + 1]) >= 0 &&
               hex(word.text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(word.text[i + 1]) * 16 + hex(word.text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return bytes;
}

// Encoded words of one charset that only blanks part: decoders join their
// bytes before converting them, since a mailer may split a character
// between two words.
struct EncodedRun {
  std::string charset;
  std::vector<EncodedWord> words;
};

inline std::vector<EncodedRun> EncodedRuns(std::string_view value) {
  std::vector<EncodedRun> runs;
  for (EncodedWord& word : EncodedWords(value)) {
    const bool joins =
        !runs.empty() && SameIgnoringCase(runs.back().charset, word.charset) &&
        value.substr(runs.back().words.back().end, word.start - runs.back().words.back().end)
                .find_first_not_of(" \t") == std::string_view::npos;
    if (joins) {
      runs.back().words.push_back(std::move(word));
    } else {
      runs.push_back({word.charset, {std::move(word)}});
    }
  }
  return runs;
}

// Whether a run holds a padded base64 word before its last word.
inline bool HasPaddedWordInside(const EncodedRun& run) {
  for (size_t i = 0; i + 1 < run.words.size(); ++i) {
    const EncodedWord& word = run.words[i];
    if (word.encoding == 'B' && !word.text.empty() && word.text.back() == '=') return true;
  }
  return false;
}

// The message with each Subject field that has a run with a padded base64
// word inside it unfolded, and every such run written as one base64 word of
// the run's bytes; the message as it is when it has no such run.
inline std::string WithPaddedRunsAsOneWord(std::string_view message) {
  std::string repaired(message);
  const std::vector<RawField> fields = RawFields(message);
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    if (!SameIgnoringCase(field->name, "subject")) continue;
    const std::string value = Unfolded(field->value);
    std::string rewritten;
    size_t pos = 0;
    for (const EncodedRun& run : EncodedRuns(value)) {
      if (!HasPaddedWordInside(run)) continue;
      std::string bytes;
      for (const EncodedWord& word : run.words) bytes += DecodedWord(word);
      rewritten += value.substr(pos, run.words.front().start - pos);
      rewritten += "=?" + run.charset + "?B?" + Base64(bytes) + "?=";
      pos = run.words.back().end;
    }
    if (pos == 0) continue;
    rewritten += value.substr(pos);
    repaired.replace(field->valueStart, field->value.size(), " " + rewritten);
  }
  return repaired;
}

// GMime joins the encoded words of a run and decodes them as one text, but
// its base64 decoder stops at the first padding: every word after a padded
// base64 one in the run is lost ("=?utf-8?B?YQ==?= =?utf-8?B?Yg==?=" gives
// "a"), and a character the padded word ends inside comes out as one "?"
// per byte it kept. Ours decodes each word with its own padding and keeps
// the text a reader sees. The difference is that one when, each such run
// written as one word of its bytes, both read the subject alike (or as
// `explainsRest`, when given, accepts: another known difference of the
// subject, on the message so repaired) and ours reads the message as it
// reads the repaired one.
using SubjectCheck = bool (*)(const std::string& message, const MessageFields& ours,
                              const MessageFields& gmime);

inline bool IsKnownSubjectDifference(const MessageFields& ours, const MessageFields& gmime,
                                     std::string_view message,
                                     SubjectCheck explainsRest = nullptr) {
  if (ours.subject == gmime.subject) return false;
  const std::string repaired = WithPaddedRunsAsOneWord(message);
  if (repaired == message) return false;
  MessageFields oursRepaired;
  MessageFields gmimeRepaired;
  ProcessString(repaired, &oursRepaired);
  ProcessString(repaired, &gmimeRepaired, ParseMimeMessageWithGMime);
  const bool alike =
      oursRepaired.subject == gmimeRepaired.subject ||
      (explainsRest != nullptr && explainsRest(repaired, oursRepaired, gmimeRepaired));
  return alike && ours.subject == oursRepaired.subject;
}

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_ANALYSIS_MIME_FIELD_DIFFERENCES_H_
