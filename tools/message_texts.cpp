#include "message_texts.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace sigspam::cli {
namespace {

// The engine reads at most this much of a message, and keeps each address
// list within a field of kFieldSize bytes with its terminator.
constexpr size_t kMaxMessageLength = 1048575;
constexpr size_t kFieldSize = 4096;
constexpr size_t kMaxFieldLength = kFieldSize - 1;

void InitialiseGMimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
class GObjectRef {
 public:
  explicit GObjectRef(T* object) : object_(object) {}
  ~GObjectRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  T* get() const { return object_; }

 private:
  T* object_;
};

// --- Character sets -------------------------------------------------------

// `text` from `charset` to Windows-1252, the engine's byte form; false when
// some character has no such form or the charset is unknown.
bool ToWindows1252(std::string_view text, const char* charset, std::string* out) {
  out->clear();
  if (charset == nullptr || *charset == '\0') return false;
  iconv_t cd = g_mime_iconv_open("WINDOWS-1252", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->resize(text.size() + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  size_t used = 0;
  bool ok = true;
  for (bool flushing = false;;) {
    char* outPtr = out->data() + used;
    size_t outLeft = out->size() - used;
    const size_t result = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                   : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    used = out->size() - outLeft;
    if (result == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        out->resize(out->size() * 2);
        continue;
      }
      ok = false;
      break;
    }
    if (flushing) break;
    flushing = true;
  }
  g_mime_iconv_close(cd);
  if (!ok) return false;
  out->resize(used);
  return true;
}

std::string Utf8ToWindows1252OrKeep(const char* text) {
  if (text == nullptr) return std::string();
  const std::string_view view(text);
  if (std::all_of(view.begin(), view.end(), [](unsigned char c) { return c < 0x80; })) {
    return std::string(view);
  }
  std::string converted;
  if (ToWindows1252(view, "UTF-8", &converted)) return converted;
  return std::string(view);
}

// --- The parsed message ---------------------------------------------------

void CollectAddresses(InternetAddressList* list, std::vector<std::string>* out) {
  if (list == nullptr) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      CollectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      out->push_back(Utf8ToWindows1252OrKeep(
          internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
    }
  }
}

bool IsTextPart(GMimeObject* object, const char* subtype) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type != nullptr && g_mime_content_type_is_type(type, "text", subtype);
}

bool IsMainTextCandidate(GMimeObject* object, bool htmlOnly) {
  if (!GMIME_IS_PART(object)) return false;
  if (g_mime_part_is_attachment(GMIME_PART(object))) return false;
  if (IsTextPart(object, "html")) return true;
  return !htmlOnly && IsTextPart(object, "plain");
}

// The first text/plain or text/html part that is no attachment, depth
// first; a multipart/alternative offers its HTML alternative first.
GMimePart* FindMainText(GMimeObject* object, bool htmlOnly) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const bool alternative =
        type != nullptr && g_mime_content_type_is_type(type, "multipart", "alternative");
    if (alternative && !htmlOnly) {
      if (GMimePart* html = FindMainText(object, /*htmlOnly=*/true)) return html;
    }
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (GMimePart* found = FindMainText(g_mime_multipart_get_part(multipart, i), htmlOnly)) {
        return found;
      }
    }
    return nullptr;
  }
  return IsMainTextCandidate(object, htmlOnly) ? GMIME_PART(object) : nullptr;
}

std::string DecodedContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return std::string();
  GObjectRef<GMimeStream> sink(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, sink.get()) < 0) return std::string();
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  if (bytes == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string MainText(GMimePart* part) {
  std::string decoded = DecodedContent(part);
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  if (charset == nullptr) return decoded;
  std::string converted;
  if (ToWindows1252(decoded, charset, &converted)) return converted;
  return decoded;
}

struct ParsedMessage {
  bool memoIsHtml = false;
  std::string memoText;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string originator;
};

ParsedMessage Parse(std::string_view text) {
  ParsedMessage parsed;
  GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GObjectRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (message.get() == nullptr) return parsed;
  GMimeObject* root = g_mime_message_get_mime_part(message.get());
  GMimePart* mainText = root != nullptr ? FindMainText(root, /*htmlOnly=*/false) : nullptr;
  if (mainText != nullptr) {
    parsed.memoIsHtml = IsTextPart(GMIME_OBJECT(mainText), "html");
    parsed.memoText = MainText(mainText);
  }
  CollectAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), &parsed.to);
  CollectAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), &parsed.cc);
  std::vector<std::string> from;
  CollectAddresses(g_mime_message_get_from(message.get()), &from);
  if (!from.empty()) parsed.originator = std::move(from.front());
  return parsed;
}

std::string DecodeQuotedPrintable(std::string_view text) {
  GMimeEncoding state;
  g_mime_encoding_init_decode(&state, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  std::string out(g_mime_encoding_outlen(&state, text.size()) + 4, '\0');
  out.resize(g_mime_encoding_flush(&state, text.data(), text.size(), out.data()));
  return out;
}

// --- Searches over the raw text ---------------------------------------------

// A library text as an engine field holds it: up to its first NUL, at
// most `limit` bytes.
std::string FieldText(std::string text, size_t limit) {
  text.resize(std::min({text.size(), text.find('\0'), limit}));
  return text;
}

std::string WithoutAngleBrackets(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c != '<' && c != '>') result.push_back(c);
  }
  return result;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The engine's loose address check: one "@", not last, with a "." after it
// that is not the last byte.
bool IsMailAddress(std::string_view text) {
  if (text.size() + 1 > kFieldSize) return false;
  const size_t at = text.find('@');
  if (at == std::string_view::npos || at + 1 == text.size()) return false;
  if (text.find('@', at + 1) != std::string_view::npos) return false;
  const size_t dot = text.find('.', at + 1);
  return dot != std::string_view::npos && dot + 1 != text.size();
}

bool FindBetween(std::string_view text, std::string_view open, std::string_view close,
                 size_t* start, size_t* length) {
  if (text.size() < 3) return false;
  const size_t openAt = text.find(open);
  if (openAt == std::string_view::npos) return false;
  const size_t innerStart = openAt + open.size();
  if (innerStart >= text.size()) return false;
  const size_t closeAt = text.find(close, openAt + 1);
  if (closeAt == std::string_view::npos || closeAt < innerStart) return false;
  *start = innerStart;
  *length = closeAt - innerStart;
  return true;
}

struct RawText {
  std::string_view text;
  std::string lowered;
};

// The header line `name` (lower case, with its ": ") at `from` or right
// after a line break, anywhere in the message; its value runs to the next
// CR or LF, which must come within kFieldSize bytes.
bool FindLine(const RawText& raw, size_t from, std::string_view name, size_t* start,
              size_t* length) {
  if (from >= raw.text.size()) return false;
  const std::string_view lowered = raw.lowered;
  size_t position = lowered.find(name, from);
  while (position != std::string_view::npos && position != from && lowered[position - 1] != '\r' &&
         lowered[position - 1] != '\n') {
    position = lowered.find(name, position + name.size());
  }
  if (position == std::string_view::npos) return false;
  const size_t valueStart = position + name.size();
  const std::string_view window = raw.text.substr(valueStart, kFieldSize + 1);
  const size_t end = window.find_first_of("\r\n");
  if (end == std::string_view::npos || end > kFieldSize) return false;
  *start = valueStart;
  *length = end;
  return true;
}

// One address per header line `name`: the bracketed one, else the whole
// value, each with ";". The fallback when the MIME library yields none.
void HeaderAddresses(const RawText& raw, std::string_view name, std::string* field) {
  field->clear();
  size_t from = 0;
  size_t start = 0;
  size_t length = 0;
  while (FindLine(raw, from, name, &start, &length)) {
    const std::string_view value = raw.text.substr(start, length);
    std::string_view address;
    size_t innerStart = 0;
    size_t innerLength = 0;
    if (FindBetween(value, "<", ">", &innerStart, &innerLength)) {
      address = value.substr(innerStart, innerLength);
    } else {
      address = value;
    }
    if (IsMailAddress(address) && field->size() + address.size() + 1 <= kMaxFieldLength) {
      field->append(address);
      field->push_back(';');
    }
    from = start + name.size();
  }
}

// "a;b;" from the library's list; stops at an entry that does not fit.
void ListText(const std::vector<std::string>& list, std::string* field) {
  field->clear();
  for (const std::string& mailbox : list) {
    if (mailbox.size() > kMaxFieldLength) return;
    const std::string entry = WithoutAngleBrackets(mailbox);
    if (field->size() + entry.size() + 1 > kMaxFieldLength) return;
    field->append(entry);
    field->push_back(';');
  }
}

// The first "<html>" ... "</html>" block in any letter case, copied as
// written, with its quoted-printable escapes decoded.
bool HtmlBlock(const RawText& raw, std::string* html) {
  static constexpr std::string_view kOpen = "<html>";
  static constexpr std::string_view kClose = "</html>";
  size_t start = 0;
  size_t length = 0;
  if (!FindBetween(raw.lowered, kOpen, kClose, &start, &length)) return false;
  std::string block(raw.text.substr(start - kOpen.size(), kOpen.size() + length + kClose.size()));
  // "=3D" first, then soft line breaks, then the general decoding, in the
  // engine's order: a block the parser took for plain text is often
  // quoted-printable.
  std::string step;
  for (size_t i = 0; i < block.size();) {
    if (block[i] == '=' && i + 2 < block.size() && block[i + 1] == '3' &&
        (block[i + 2] == 'd' || block[i + 2] == 'D')) {
      step.push_back('=');
      i += 3;
    } else {
      step.push_back(block[i++]);
    }
  }
  block.clear();
  for (size_t i = 0; i < step.size();) {
    if (step.compare(i, 3, "=\r\n") == 0) {
      i += 3;
    } else {
      block.push_back(step[i++]);
    }
  }
  *html = FieldText(DecodeQuotedPrintable(block), kMaxMessageLength);
  return true;
}

}  // namespace

bool DecomposeMessageTexts(std::string_view message, MessageTexts* texts, std::string* reason) {
  InitialiseGMimeOnce();
  *texts = MessageTexts();
  message = message.substr(0, message.find('\0'));
  message = message.substr(0, kMaxMessageLength);
  if (message.empty()) {
    *reason = "the message is empty";
    return false;
  }

  ParsedMessage parsed = Parse(message);
  texts->body = FieldText(std::move(parsed.memoText), kMaxMessageLength);

  const RawText raw{message, Lowered(message)};
  std::string html;
  if (!parsed.memoIsHtml && HtmlBlock(raw, &html) && html.size() > texts->body.size()) {
    texts->body = std::move(html);
  }

  ListText(parsed.to, &texts->to);
  if (texts->to.empty()) HeaderAddresses(raw, "to: ", &texts->to);
  ListText(parsed.cc, &texts->cc);
  if (texts->cc.empty()) HeaderAddresses(raw, "cc: ", &texts->cc);

  if (parsed.originator.size() > kMaxFieldLength) {
    *reason = "the sender address is too long";
    return false;
  }
  const std::string originator = WithoutAngleBrackets(parsed.originator);
  if (IsMailAddress(originator)) {
    texts->from = originator + ";";
  } else {
    HeaderAddresses(raw, "from: ", &texts->from);
  }
  HeaderAddresses(raw, "reply-to: ", &texts->replyTo);
  return true;
}

}  // namespace sigspam::cli
