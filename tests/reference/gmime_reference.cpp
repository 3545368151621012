#include "reference/gmime_reference.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace sigspam {
namespace {

bool GMimeConvertToWindows1252(std::string_view text, const char* charset, std::string* out);

// GObject creates a type's class on first use and publishes it to other
// threads through GLib's own atomics. Creating every class the parser can
// meet here, once and for good, keeps that lazy step off the concurrent
// path (and lets race detectors, which cannot see into GLib, follow the
// ordering through the once-flag).
void CreateGMimeClasses() {
  const GType types[] = {
      G_TYPE_OBJECT,
      g_mime_object_get_type(),
      g_mime_part_get_type(),
      g_mime_text_part_get_type(),
      g_mime_multipart_get_type(),
      g_mime_multipart_encrypted_get_type(),
      g_mime_multipart_signed_get_type(),
      g_mime_message_get_type(),
      g_mime_message_part_get_type(),
      g_mime_message_partial_get_type(),
      g_mime_application_pkcs7_mime_get_type(),
      g_mime_parser_get_type(),
      g_mime_stream_get_type(),
      g_mime_stream_mem_get_type(),
      g_mime_stream_filter_get_type(),
      g_mime_stream_null_get_type(),
      g_mime_data_wrapper_get_type(),
      g_mime_filter_get_type(),
      g_mime_filter_basic_get_type(),
      g_mime_filter_best_get_type(),
      g_mime_filter_charset_get_type(),
      g_mime_filter_dos2unix_get_type(),
      g_mime_filter_unix2dos_get_type(),
      g_mime_filter_checksum_get_type(),
      g_mime_filter_openpgp_get_type(),
      g_mime_filter_windows_get_type(),
      g_mime_content_type_get_type(),
      g_mime_content_disposition_get_type(),
      g_mime_param_list_get_type(),
      g_mime_header_list_get_type(),
      internet_address_get_type(),
      internet_address_list_get_type(),
      internet_address_mailbox_get_type(),
      internet_address_group_get_type(),
  };
  // The references are never dropped: the classes live as long as GMime.
  for (GType type : types) g_type_class_ref(type);
}

void InitialiseGMimeOnce() {
  static std::once_flag once;
  // GMime keeps process-wide tables (charsets, iconv cache); its init is
  // not itself thread-safe, and it is never shut down: other threads may
  // parse until the process ends.
  std::call_once(once, [] {
    g_mime_init();
    CreateGMimeClasses();
  });
}

// Owns one GObject reference.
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

// A UTF-8 text as Windows-1252 when every character maps; else unchanged.
std::string Utf8ToWindows1252OrKeep(const char* text) {
  if (text == nullptr) return std::string();
  const std::string_view view(text);
  // ASCII is the same in both; most header texts are nothing else.
  bool ascii = true;
  for (unsigned char c : view) ascii = ascii && c < 0x80;
  if (ascii) return std::string(view);
  std::string converted;
  if (GMimeConvertToWindows1252(view, "UTF-8", &converted)) return converted;
  return std::string(view);
}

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

// A text/plain or text/html leaf that may serve as the main text.
bool IsMainTextCandidate(GMimeObject* object, bool htmlOnly) {
  if (!GMIME_IS_PART(object)) return false;
  if (g_mime_part_is_attachment(GMIME_PART(object))) return false;
  if (IsTextPart(object, "html")) return true;
  return !htmlOnly && IsTextPart(object, "plain");
}

// Depth-first search for the main text part. A multipart/alternative offers
// its HTML alternative first (it carries the richest form of the text), and
// only without one its first text part.
GMimePart* FindMainText(GMimeObject* object, bool htmlOnly) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const bool alternative =
        type != nullptr && g_mime_content_type_is_type(type, "multipart", "alternative");
    if (alternative && !htmlOnly) {
      if (GMimePart* html = FindMainText(object, /*htmlOnly=*/true)) return html;
    }
    for (int i = 0; i < count; ++i) {
      if (GMimePart* found = FindMainText(g_mime_multipart_get_part(multipart, i), htmlOnly)) {
        return found;
      }
    }
    return nullptr;
  }
  return IsMainTextCandidate(object, htmlOnly) ? GMIME_PART(object) : nullptr;
}

int CountAttachments(GMimeObject* object, GMimePart* mainText) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    int total = 0;
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      total += CountAttachments(g_mime_multipart_get_part(multipart, i), mainText);
    }
    return total;
  }
  if (GMIME_IS_MESSAGE_PART(object)) return 1;
  if (!GMIME_IS_PART(object) || GMIME_PART(object) == mainText) return 0;
  GMimePart* part = GMIME_PART(object);
  if (g_mime_part_is_attachment(part) || g_mime_part_get_filename(part) != nullptr) return 1;
  return IsTextPart(object, "*") ? 0 : 1;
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
  if (GMimeConvertToWindows1252(decoded, charset, &converted)) return converted;
  return decoded;
}

std::string DateText(GMimeMessage* message) {
  GDateTime* date = g_mime_message_get_date(message);
  if (date == nullptr) return std::string();
  char* text = g_mime_utils_header_format_date(date);
  if (text == nullptr) return std::string();
  std::string result(text);
  g_free(text);
  return result;
}

bool GMimeConvertToWindows1252(std::string_view text, const char* charset, std::string* out) {
  out->clear();
  if (charset == nullptr || *charset == '\0') return false;
  iconv_t cd = g_mime_iconv_open("WINDOWS-1252", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Windows-1252 takes one byte per character, never more than the source
  // charset does, so the input's length is nearly always room enough.
  out->resize(text.size() + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  size_t used = 0;
  bool ok = true;
  // The first pass converts; the second (null input) ends a stateful
  // source's shift state.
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
      ok = false;  // EILSEQ: malformed or without a mapping; EINVAL: cut short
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

}  // namespace

ParsedMime ParseMimeMessageWithGMime(std::string_view text) {
  InitialiseGMimeOnce();
  ParsedMime parsed;
  GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GObjectRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (message.get() == nullptr) return parsed;

  GMimeObject* root = g_mime_message_get_mime_part(message.get());
  GMimePart* mainText = root != nullptr ? FindMainText(root, /*htmlOnly=*/false) : nullptr;
  if (mainText != nullptr) {
    parsed.isMemoTextHtml = IsTextPart(GMIME_OBJECT(mainText), "html");
    parsed.memoText = MainText(mainText);
  }
  if (root != nullptr) parsed.attachmentCount = CountAttachments(root, mainText);

  parsed.subject = Utf8ToWindows1252OrKeep(g_mime_message_get_subject(message.get()));
  CollectAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO),
                   &parsed.toRecipients);
  CollectAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC),
                   &parsed.ccRecipients);
  CollectAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_BCC),
                   &parsed.bccRecipients);
  std::vector<std::string> from;
  CollectAddresses(g_mime_message_get_from(message.get()), &from);
  if (!from.empty()) parsed.originator = std::move(from.front());
  parsed.date = DateText(message.get());
  return parsed;
}

std::string DecodeQuotedPrintableWithGMime(std::string_view text) {
  InitialiseGMimeOnce();
  GMimeEncoding state;
  g_mime_encoding_init_decode(&state, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  std::string out(g_mime_encoding_outlen(&state, text.size()) + 4, '\0');
  const size_t length = g_mime_encoding_flush(&state, text.data(), text.size(), out.data());
  out.resize(length);
  return out;
}

}  // namespace sigspam

namespace sigspam {

void ConstructMessageWithGMime(std::string_view text) {
  InitialiseGMimeOnce();
  GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GObjectRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
}

}  // namespace sigspam
