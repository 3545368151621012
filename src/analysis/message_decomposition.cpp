/*
 * Fills MessageFields from one message, given as text or read from a file into the record's own
 * buffer. ProcessString cuts the text at its first NUL and at kMaxMessageLength, then runs the
 * MIME parser. It takes the parser's body, or a longer HTML block found in the raw text and
 * decoded from quoted-printable. Address lists come from the parser's lists, with a header search
 * of the raw text as the fallback. The helpers below edit strings in place and never lengthen
 * them, so a write never overtakes a read.
 */
#include "analysis/message_decomposition.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/mime/mime_parser.h"
#include "analysis/mime/transfer_decoding.h"
#include "base/log.h"

namespace sigspam {
namespace {

// ReadFile reads in chunks of this size; a chunk shorter than this ends the read.
constexpr size_t kReadChunk = 1000;
constexpr const char kListTooLong[] = "ChangeListFormat: string is too long";

// A library text as a field holds it: up to its first NUL, at most `limit`
// bytes.
std::string FieldText(std::string text, size_t limit) {
  // find gives npos (the largest size_t) when there is no NUL, so the min falls to size or limit:
  // "ab\0c" with limit 10 keeps "ab".
  const size_t nul = text.find('\0');
  text.resize(std::min({text.size(), nul, limit}));
  return text;
}

std::string WithoutAngleBrackets(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '<' && c != '>') result.push_back(c);
  }
  return result;
}

}  // namespace

bool DecomposeMessage(const std::string& path, const char* message, MessageFields* fields) {
  fields->Clear();
  // A given message wins; `path` is then ignored.
  if (message != nullptr) return ProcessString(message, fields);
  size_t maxLength = kMaxMessageLength;
  if (ReadFile(&fields->fileBuffer, path, &maxLength) == 0) return false;
  return ProcessString(fields->fileBuffer, fields);
}

bool ProcessString(std::string_view text, MessageFields* fields, MimeParser parse) {
  // The message is a NUL-terminated text: nothing after a NUL belongs to it.
  text = text.substr(0, text.find('\0'));
  if (text.size() > kMaxMessageLength) {
    fields->diagnostic = "ProcessString: Email is too big";
    text = text.substr(0, kMaxMessageLength);
  }
  // Set before the empty check, so an empty text still reports plain text ('1') and length 0.
  fields->contentType[0] = '1';
  fields->length = static_cast<int32_t>(text.size());
  if (text.empty()) return false;

  ParsedMime parsed = parse(text);
  fields->attachmentCount = parsed.attachmentCount;
  fields->contentType[0] = parsed.isMemoTextHtml ? '2' : '1';
  fields->body = FieldText(std::move(parsed.memoText), kMaxMessageLength);

  const SearchText search(text);

  // A plain-text message may still carry an HTML block (often a
  // quoted-printable one the parser took for plain text). When that block
  // is longer, it is the better picture of what the reader sees.
  if (fields->contentType[0] == '1' && ExtractHtmlBlock(search, &fields->html)) {
    // Order matters: "=3D" is turned into "=" first, then soft line breaks "=\r\n" are dropped,
    // and only then is the whole block quoted-printable decoded.
    DecodeEqualsEscapes(&fields->html);
    ReplaceInPlace(&fields->html, "=\r\n", "");
    fields->html = FieldText(DecodeQuotedPrintable(fields->html), kMaxMessageLength);
  }
  // Ties keep the parser's body; the HTML replaces it only when strictly longer.
  if (fields->html.size() > fields->body.size()) {
    fields->contentType[0] = '2';
    fields->body = fields->html;
  }

  fields->subject = FieldText(std::move(parsed.subject), kMaxFieldLength);

  // The header search runs only when the list comes out empty. ChangeListFormat keeps the entries
  // before a failing one, so it runs only when the first entry failed.
  ChangeListFormat(parsed.toRecipients, &fields->to, &fields->diagnostic);
  if (fields->to.empty()) HeaderAddresses(search, "to: ", &fields->to, &fields->diagnostic);
  ChangeListFormat(parsed.ccRecipients, &fields->cc, &fields->diagnostic);
  if (fields->cc.empty()) HeaderAddresses(search, "cc: ", &fields->cc, &fields->diagnostic);

  // An oversized originator aborts with false, leaving the fields filled so far in place.
  if (parsed.originator.size() > kMaxFieldLength) {
    fields->diagnostic = kListTooLong;
    return false;
  }
  const std::string originator = WithoutAngleBrackets(parsed.originator);
  if (IsMailAddress(originator)) {
    // The trailing ";" gives the same "a;" form as the address lists.
    fields->from = originator + ";";
  } else {
    HeaderAddresses(search, "from: ", &fields->from, &fields->diagnostic);
  }

  ChangeListFormat(parsed.bccRecipients, &fields->bcc, &fields->diagnostic);
  if (fields->bcc.empty()) HeaderAddresses(search, "bcc: ", &fields->bcc, &fields->diagnostic);

  // The raw "date: " header is preferred; the parser's date is used only when no header value is
  // found.
  if (!HeaderValue(search, "date: ", &fields->date, &fields->diagnostic)) {
    fields->date = FieldText(std::move(parsed.date), kMaxFieldLength);
  }

  GetSenderIP(search, fields);
  HeaderAddresses(search, "reply-to: ", &fields->replyTo, &fields->diagnostic);
  return true;
}

int ReadFile(std::string* buffer, const std::string& path, size_t* maxLength) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    WriteLogFormat("Can't open file %s", path.c_str());
    return 0;
  }
  buffer->clear();
  char chunk[kReadChunk];
  while (true) {
    const size_t got = std::fread(chunk, 1, sizeof(chunk), file);
    // The buffer grows to exactly *maxLength, then is cut by one. With *maxLength 2500, the third
    // chunk would reach 3000; 500 bytes are appended, then the size drops to 2499.
    if (buffer->size() + got > *maxLength) {
      // Keep what fits, less one byte for the terminator of the buffer it
      // must fit.
      buffer->append(chunk, *maxLength - buffer->size());
      buffer->resize(*maxLength - 1);
      std::fclose(file);
      WriteLog("");
      WriteLog("readFile: truncated reading");
      return 1;
    }
    buffer->append(chunk, got);
    // A file whose length is a multiple of the chunk needs one more read, which returns 0.
    if (got < sizeof(chunk)) break;
  }
  std::fclose(file);
  *maxLength = buffer->size();
  return 1;
}

bool ChangeListFormat(const std::vector<std::string>& list, std::string* field,
                      std::string* diagnostic) {
  field->clear();
  for (const std::string& mailbox : list) {
    if (mailbox.size() > kMaxFieldLength) {
      *diagnostic = kListTooLong;
      return false;
    }
    const std::string entry = WithoutAngleBrackets(mailbox);
    // The 1 is the ";" appended after each entry.
    if (field->size() + entry.size() + 1 > kMaxFieldLength) {
      *diagnostic = kListTooLong;
      return false;
    }
    field->append(entry);
    field->push_back(';');
  }
  return true;
}

bool ExtractHtmlBlock(const SearchText& text, std::string* html) {
  static constexpr std::string_view kOpen = "<html>";
  static constexpr std::string_view kClose = "</html>";
  html->clear();
  size_t start = 0;
  size_t length = 0;
  if (!FindBetween(text.text(), kOpen, kClose, &start, &length, LetterCase::kIgnored)) {
    return false;
  }
  // The subtraction steps back over the opening marker, so the copy runs from "<html>" through
  // "</html>".
  html->assign(text.text().substr(start - kOpen.size(), kOpen.size() + length + kClose.size()));
  return true;
}

void DecodeEqualsEscapes(std::string* text) {
  std::string& s = *text;
  size_t out = 0;
  size_t i = 0;
  while (i < s.size()) {
    // i + 2 < size guarantees the three bytes exist; out never passes i, so reads stay ahead of
    // writes.
    if (s[i] == '=' && i + 2 < s.size() && s[i + 1] == '3' &&
        (s[i + 2] == 'd' || s[i + 2] == 'D')) {
      s[out++] = '=';
      i += 3;
    } else {
      s[out++] = s[i++];
    }
  }
  s.resize(out);
}

bool ReplaceInPlace(std::string* text, std::string_view pattern, std::string_view replacement) {
  // A longer replacement would let out overtake i and overwrite unread bytes.
  if (replacement.size() > pattern.size()) return false;
  // With an empty pattern every position would match and i would never advance.
  if (pattern.empty()) return true;
  std::string& s = *text;
  size_t out = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, pattern.size(), pattern) == 0) {
      // The replaced span has the replacement's own length, so the string's size stays the same
      // until the final resize.
      s.replace(out, replacement.size(), replacement);
      out += replacement.size();
      i += pattern.size();
    } else {
      s[out++] = s[i++];
    }
  }
  s.resize(out);
  return true;
}

}  // namespace sigspam
