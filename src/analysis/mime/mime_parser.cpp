#include "analysis/mime/mime_parser.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/mime/address_list.h"
#include "analysis/mime/content_type.h"
#include "analysis/mime/date_text.h"
#include "analysis/mime/header_block.h"
#include "analysis/mime/header_text.h"
#include "analysis/mime/mime_limits.h"
#include "analysis/mime/text_scan.h"
#include "analysis/mime/transfer_decoding.h"
#include "platform/charset.h"

namespace sigspam {
namespace {

constexpr int kNone = -1;

enum class PartKind { kLeaf, kMultipart, kMessage };

// One node of the MIME tree; texts are views into the message.
struct Part {
  PartKind kind = PartKind::kLeaf;
  MediaType media;            // of the last Content-Type field, for tests on the type
  std::string_view encoding;  // last Content-Transfer-Encoding value
  std::string_view disposition;
  std::string_view dispositionParameters;
  bool hasDisposition = false;
  size_t contentStart = 0;
  size_t contentEnd = 0;
  int firstChild = kNone;
  int nextSibling = kNone;
};

// The header fields of the top-level message that the record needs.
struct MessageHeaders {
  std::string_view subject;
  bool hasSubject = false;
  std::string_view date;
  bool hasDate = false;
  std::vector<std::string_view> to, cc, bcc, from;
};

bool IsAttachmentDisposition(const Part& part) {
  return part.hasDisposition && EqualsIgnoreCase(part.disposition, "attachment");
}

bool HasFileName(const Part& part, std::string* scratch) {
  return (part.hasDisposition && FindParameter(part.dispositionParameters, "filename", scratch)) ||
         FindParameter(part.media.parameters, "name", scratch);
}

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, std::vector<Part>* parts, MessageHeaders* headers)
      : text_(text), parts_(parts), headers_(headers) {}

  // Parses the message from its first byte; the root is part 0.
  void Build() {
    parts_->clear();
    boundaries_.clear();
    // A message taken from an mbox file may still start with its "From "
    // envelope line, which belongs to no header.
    size_t start = 0;
    if (text_.substr(0, 5) == "From ") start = NextLine(0);
    ParseEntity(start, /*depth=*/0, /*digestChild=*/false, /*top=*/true);
  }

 private:
  enum class LineKind { kContent, kBoundary, kEnd };

  // Reads the header block at `pos` and the content after it; returns the
  // index of the new part and leaves pos_ at the line that ended it (a
  // boundary line of an enclosing multipart) or at the end of the text.
  int ParseEntity(size_t pos, int depth, bool digestChild, bool top) {
    const int index = static_cast<int>(parts_->size());
    parts_->emplace_back();
    std::string_view firstType;
    bool hasType = false;
    HeaderBlockReader reader(text_, pos);
    HeaderField field;
    int fields = 0;
    while (reader.Next(&field)) {
      if (++fields > kMaxHeaderFields) continue;
      Part& part = (*parts_)[index];
      if (EqualsIgnoreCase(field.name, "content-type")) {
        if (!hasType) firstType = field.rawValue;
        hasType = true;
        part.media = ParseMediaType(field.rawValue);
      } else if (EqualsIgnoreCase(field.name, "content-transfer-encoding")) {
        part.encoding = field.rawValue;
      } else if (EqualsIgnoreCase(field.name, "content-disposition")) {
        part.hasDisposition = true;
        part.disposition = ParseDisposition(field.rawValue, &part.dispositionParameters);
      } else if (top) {
        ReadMessageHeader(field);
      }
    }
    Part& part = (*parts_)[index];
    if (!hasType) {
      part.media = digestChild ? ParseMediaType("message/rfc822") : ParseMediaType("text/plain");
    }
    // The first Content-Type field decides what kind of entity this is.
    const MediaType kindType = hasType ? ParseMediaType(firstType) : part.media;
    if (EqualsIgnoreCase(kindType.type, "multipart")) {
      part.kind = PartKind::kMultipart;
    } else if (kindType.Is("message", "rfc822") || kindType.Is("message", "news") ||
               kindType.Is("message", "global")) {
      part.kind = PartKind::kMessage;
    }
    part.contentStart = reader.contentStart();

    std::string boundary;
    if (part.kind == PartKind::kMultipart &&
        (depth >= kMaxMimeDepth || static_cast<int>(parts_->size()) > kMaxMimeParts)) {
      // Beyond the bounds a multipart is not opened: it is one leaf part.
      part.kind = PartKind::kLeaf;
    }
    if (part.kind != PartKind::kMultipart) {
      size_t contentEnd = 0;
      pos_ = ScanToBoundary(part.contentStart, &contentEnd);
      (*parts_)[index].contentEnd = contentEnd;
      return index;
    }
    if (!FindParameter(part.media.parameters, "boundary", &boundary)) {
      // Without a boundary everything is preamble: no parts.
      size_t contentEnd = 0;
      pos_ = ScanToBoundary(part.contentStart, &contentEnd);
      (*parts_)[index].contentEnd = contentEnd;
      return index;
    }
    ParseMultipartBody(index, depth, std::move(boundary));
    return index;
  }

  void ReadMessageHeader(const HeaderField& field) {
    MessageHeaders& h = *headers_;
    const std::string_view name = field.name;
    if (EqualsIgnoreCase(name, "subject")) {
      h.subject = field.rawValue;
      h.hasSubject = true;
    } else if (EqualsIgnoreCase(name, "date")) {
      h.date = field.rawValue;
      h.hasDate = true;
    } else if (EqualsIgnoreCase(name, "to")) {
      h.to.push_back(field.rawValue);
    } else if (EqualsIgnoreCase(name, "cc")) {
      h.cc.push_back(field.rawValue);
    } else if (EqualsIgnoreCase(name, "bcc")) {
      h.bcc.push_back(field.rawValue);
    } else if (EqualsIgnoreCase(name, "from")) {
      h.from.push_back(field.rawValue);
    }
  }

  // The multipart's content: preamble, parts between its boundary lines,
  // epilogue. Ends at an enclosing multipart's boundary line or at the end
  // of the text.
  void ParseMultipartBody(int index, int depth, std::string boundary) {
    boundaries_.push_back(std::move(boundary));
    const size_t level = boundaries_.size() - 1;
    size_t contentEnd = 0;
    size_t pos = ScanToBoundary((*parts_)[index].contentStart, &contentEnd);
    int lastChild = kNone;
    while (pos < text_.size()) {
      size_t matchedLevel = 0;
      const LineKind kind = ClassifyLine(pos, &matchedLevel);
      if (matchedLevel != level) break;  // an enclosing multipart's boundary
      const size_t next = NextLine(pos);
      if (kind == LineKind::kEnd) {
        // Epilogue: up to an enclosing boundary or the end.
        pos = ScanToBoundary(next, &contentEnd, /*levelsAbove=*/level);
        break;
      }
      if (static_cast<int>(parts_->size()) >= kMaxMimeParts) {
        // No more parts: the rest of this multipart is skipped as content.
        pos = ScanToBoundary(next, &contentEnd, level);
        break;
      }
      const int child =
          ParseEntity(next, depth + 1, (*parts_)[index].media.Is("multipart", "digest"), false);
      if (lastChild == kNone) {
        (*parts_)[index].firstChild = child;
      } else {
        (*parts_)[lastChild].nextSibling = child;
      }
      lastChild = child;
      pos = pos_;
    }
    boundaries_.resize(level);
    (*parts_)[index].contentEnd = pos;
    pos_ = pos;
  }

  size_t NextLine(size_t pos) const {
    const void* lf = std::memchr(text_.data() + pos, '\n', text_.size() - pos);
    return lf == nullptr ? text_.size() : static_cast<const char*>(lf) - text_.data() + 1;
  }

  // Whether the line at `pos` is a boundary line of one of the open
  // multiparts (the innermost that matches in *level).
  LineKind ClassifyLine(size_t pos, size_t* level) const {
    if (boundaries_.empty() || text_.size() - pos < 2 || text_[pos] != '-' ||
        text_[pos + 1] != '-') {
      return LineKind::kContent;
    }
    size_t end = NextLine(pos);
    while (end > pos && IsLinearWhiteSpace(text_[end - 1])) --end;
    const std::string_view line = text_.substr(pos + 2, end - pos - 2);
    for (size_t i = boundaries_.size(); i > 0; --i) {
      const std::string& b = boundaries_[i - 1];
      if (line.size() == b.size() + 2 && line.compare(0, b.size(), b) == 0 &&
          line.substr(b.size()) == "--") {
        *level = i - 1;
        return LineKind::kEnd;
      }
      if (line == b) {
        *level = i - 1;
        return LineKind::kBoundary;
      }
    }
    return LineKind::kContent;
  }

  // Scans lines from `pos` to the first boundary line of an open multipart
  // (only of those enclosing level `levelsAbove` when it is given); returns
  // its offset (or the end of the text). *contentEnd gets the end of the content before it, the
  // line end that precedes the boundary line excluded.
  size_t ScanToBoundary(size_t pos, size_t* contentEnd, size_t levelsAbove = SIZE_MAX) {
    if (boundaries_.empty()) {
      if (contentEnd != nullptr) *contentEnd = text_.size();
      return text_.size();
    }
    while (pos < text_.size()) {
      size_t level = 0;
      if (text_[pos] == '-' && ClassifyLine(pos, &level) != LineKind::kContent &&
          (levelsAbove == SIZE_MAX || level < levelsAbove)) {
        if (contentEnd != nullptr) {
          size_t end = pos;
          if (end > 0 && text_[end - 1] == '\n') --end;
          if (end > 0 && text_[end - 1] == '\r') --end;
          *contentEnd = end;
        }
        return pos;
      }
      pos = NextLine(pos);
    }
    if (contentEnd != nullptr) *contentEnd = text_.size();
    return text_.size();
  }

  std::string_view text_;
  std::vector<Part>* parts_;
  MessageHeaders* headers_;
  std::vector<std::string> boundaries_;
  size_t pos_ = 0;
};

bool IsTextPart(const Part& part, std::string_view subtype) {
  return part.media.Is("text", subtype);
}

bool IsMainTextCandidate(const Part& part, bool htmlOnly) {
  if (part.kind != PartKind::kLeaf || IsAttachmentDisposition(part)) return false;
  if (IsTextPart(part, "html")) return true;
  return !htmlOnly && IsTextPart(part, "plain");
}

// Depth-first search for the main text part. A multipart/alternative offers
// its HTML alternative first (it carries the richest form of the text), and
// only without one its first text part.
int FindMainText(const std::vector<Part>& parts, int index, bool htmlOnly) {
  const Part& part = parts[index];
  if (part.kind == PartKind::kMultipart) {
    if (part.media.Is("multipart", "alternative") && !htmlOnly) {
      const int html = FindMainText(parts, index, /*htmlOnly=*/true);
      if (html != kNone) return html;
    }
    for (int child = part.firstChild; child != kNone; child = parts[child].nextSibling) {
      const int found = FindMainText(parts, child, htmlOnly);
      if (found != kNone) return found;
    }
    return kNone;
  }
  return IsMainTextCandidate(part, htmlOnly) ? index : kNone;
}

int CountAttachments(const std::vector<Part>& parts, int index, int mainText,
                     std::string* scratch) {
  const Part& part = parts[index];
  if (part.kind == PartKind::kMultipart) {
    int total = 0;
    for (int child = part.firstChild; child != kNone; child = parts[child].nextSibling) {
      total += CountAttachments(parts, child, mainText, scratch);
    }
    return total;
  }
  if (part.kind == PartKind::kMessage) return 1;
  if (index == mainText) return 0;
  if (IsAttachmentDisposition(part) || HasFileName(part, scratch)) return 1;
  return IsTextPart(part, "*") ? 0 : 1;
}

// Charsets in which every ASCII byte stands for itself: an all-ASCII text
// in one of them converts to itself.
bool IsAsciiCompatible(std::string_view charset) {
  static constexpr std::string_view kPrefixes[] = {
      "us-ascii", "ascii", "iso-8859-", "iso8859-", "iso_8859-", "windows-125", "cp125", "utf-8",
      "utf8",     "latin", "koi8-",     "gb2312",   "gbk",       "gb18030",     "big5",  "euc-"};
  for (std::string_view prefix : kPrefixes) {
    if (StartsWithIgnoreCase(charset, prefix)) return true;
  }
  return false;
}

std::string MainText(std::string_view text, const Part& part) {
  const std::string_view content =
      text.substr(part.contentStart, part.contentEnd - part.contentStart);
  std::string decoded;
  switch (ParseTransferEncoding(part.encoding)) {
    case TransferEncoding::kBase64:
      AppendBase64Decoded(content, &decoded);
      break;
    case TransferEncoding::kQuotedPrintable:
      AppendQuotedPrintableDecoded(content, &decoded);
      break;
    case TransferEncoding::kUuencode:
      AppendUudecoded(content, &decoded);
      break;
    case TransferEncoding::kIdentity:
      decoded.assign(content);
      break;
  }
  std::string charset;
  if (!FindParameter(part.media.parameters, "charset", &charset)) return decoded;
  if (IsAscii(decoded) && IsAsciiCompatible(charset)) return decoded;
  std::string converted;
  if (ConvertToWindows1252(decoded, charset, &converted)) return converted;
  return decoded;
}

void CollectAddresses(const std::vector<std::string_view>& values, std::vector<std::string>* out) {
  for (std::string_view value : values) ParseAddressList(value, out, kMaxAddresses);
  for (std::string& address : *out) {
    // ASCII or UTF-8 (the parser keeps no other): never longer in
    // Windows-1252.
    if (!IsAscii(address)) address = Utf8ToWindows1252OrKeep(std::move(address));
  }
}

}  // namespace

ParsedMime ParseMimeMessage(std::string_view text) {
  thread_local std::vector<Part> parts;
  thread_local std::string scratch;
  MessageHeaders headers;
  ParsedMime parsed;
  TreeBuilder(text, &parts, &headers).Build();

  const int mainText = FindMainText(parts, 0, /*htmlOnly=*/false);
  if (mainText != kNone) {
    parsed.isMemoTextHtml = IsTextPart(parts[mainText], "html");
    parsed.memoText = MainText(text, parts[mainText]);
  }
  parsed.attachmentCount = CountAttachments(parts, 0, mainText, &scratch);

  if (headers.hasSubject) {
    parsed.subject = Utf8ToWindows1252OrKeep(
        DecodeHeaderTextToUtf8(UnfoldHeaderValue(headers.subject, &scratch)));
  }
  CollectAddresses(headers.to, &parsed.toRecipients);
  CollectAddresses(headers.cc, &parsed.ccRecipients);
  CollectAddresses(headers.bcc, &parsed.bccRecipients);
  std::vector<std::string> from;
  CollectAddresses(headers.from, &from);
  if (!from.empty()) parsed.originator = std::move(from.front());
  if (headers.hasDate) parsed.date = CanonicalDateText(UnfoldHeaderValue(headers.date, &scratch));
  return parsed;
}

}  // namespace sigspam
