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
#include "analysis/mime/open_boundaries.h"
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
  MediaType media;            // of the last Content-Type field
  std::string_view encoding;  // last Content-Transfer-Encoding value
  std::string_view disposition;
  std::string_view dispositionParameters;
  bool hasDisposition = false;
  size_t contentStart = 0;
  size_t contentEnd = 0;
  int firstChild = kNone;
  int lastChild = kNone;
  int nextSibling = kNone;
};

// The header fields of the top-level message that the record needs. The
// addresses are read as their fields come, so that however many fields a
// message repeats, no more than the address bound is kept.
struct MessageHeaders {
  std::string_view subject;
  bool hasSubject = false;
  std::string_view date;
  bool hasDate = false;
  std::vector<std::string>* to = nullptr;
  std::vector<std::string>* cc = nullptr;
  std::vector<std::string>* bcc = nullptr;
  std::vector<std::string> from;
};

bool IsAttachmentDisposition(const Part& part) {
  return part.hasDisposition && EqualsIgnoreCase(part.disposition, "attachment");
}

bool HasFileName(const Part& part, std::string* scratch) {
  return (part.hasDisposition && FindParameter(part.dispositionParameters, "filename", scratch)) ||
         FindParameter(part.media.parameters, "name", scratch);
}

bool IsTextPart(const Part& part, std::string_view subtype) {
  return part.media.Is("text", subtype);
}

bool IsMainTextCandidate(const Part& part, bool htmlOnly) {
  if (part.kind != PartKind::kLeaf || IsAttachmentDisposition(part)) return false;
  if (IsTextPart(part, "html")) return true;
  return !htmlOnly && IsTextPart(part, "plain");
}

// Whether a leaf that is not the main text counts as an attachment.
bool IsAttachment(const Part& part, std::string* scratch) {
  if (part.kind == PartKind::kMessage) return true;
  if (part.kind == PartKind::kMultipart) return false;
  if (IsAttachmentDisposition(part) || HasFileName(part, scratch)) return true;
  return !IsTextPart(part, "*");
}

// Builds the MIME tree of a message in one pass, without recursion: the
// open multiparts are a stack of frames, so no message can nest deeper
// than the tree holds. The bounds of mime_limits.h limit what is kept,
// never what is read: a multipart nested deeper than kMaxMimeDepth hands
// its parts to the deepest multipart kept, and once kMaxMimeParts parts
// are kept, later ones are still read for a main text and counted.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, std::vector<Part>* parts, MessageHeaders* headers)
      : text_(text), parts_(parts), headers_(headers) {}

  // Parses the message from its first byte; the root is part 0.
  void Build() {
    parts_->clear();
    boundaries_.Clear();
    frames_.clear();
    // A message taken from an mbox file may still start with its "From "
    // envelope line, which belongs to no header.
    size_t start = 0;
    if (text_.substr(0, 5) == "From ") start = NextLine(0);
    size_t pos = ReadEntity(start, nullptr);
    while (!frames_.empty()) pos = Step(pos);
  }

  // The first main-text candidate among the parts read beyond the bound
  // on kept parts, if any.
  const Part* overflowText() const { return hasOverflowText_ ? &overflowText_ : nullptr; }

  // Attachments among the parts read beyond that bound.
  int overflowAttachments() const { return overflowAttachments_; }

 private:
  // An open multipart. Its parts are linked under `attachTo` (itself,
  // unless it is nested beyond the depth bound), whose depth is `depth`.
  struct Frame {
    int part = kNone;
    int attachTo = kNone;
    int depth = 0;
    bool digest = false;
  };

  // Reads the entity (header block and content) at `pos`, a part of the
  // multipart `parent` (none: the message itself). Returns where reading
  // goes on: a boundary line of an open multipart, or the end.
  size_t ReadEntity(size_t pos, const Frame* parent) {
    const bool top = parent == nullptr;
    Part part;
    bool hasType = false;
    HeaderBlockReader reader(text_, pos, RegionEnd{&IsBoundaryLineAt, this});
    HeaderField field;
    while (reader.Next(&field)) {
      if (EqualsIgnoreCase(field.name, "content-type")) {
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
    if (!hasType) {
      const bool digestChild = parent != nullptr && parent->digest;
      part.media = digestChild ? ParseMediaType("message/rfc822") : ParseMediaType("text/plain");
    }
    // Kind, type and parameters all come from the same (last) field.
    if (EqualsIgnoreCase(part.media.type, "multipart")) {
      part.kind = PartKind::kMultipart;
    } else if (part.media.Is("message", "rfc822") || part.media.Is("message", "news") ||
               part.media.Is("message", "global")) {
      part.kind = PartKind::kMessage;
    }
    part.contentStart = reader.contentStart();

    const int index = Keep(part, parent);
    std::string boundary;
    if (part.kind == PartKind::kMultipart &&
        FindParameter(part.media.parameters, "boundary", &boundary)) {
      Open(index, part, parent, std::move(boundary));
      // The preamble: up to the first boundary line.
      return ScanToBoundary(part.contentStart, nullptr);
    }
    // A leaf (a multipart without a boundary has no parts: all of it is
    // preamble).
    size_t contentEnd = 0;
    const size_t next = ScanToBoundary(part.contentStart, &contentEnd);
    if (index != kNone) {
      (*parts_)[index].contentEnd = contentEnd;
    } else {
      part.contentEnd = contentEnd;
      Overflow(part);
    }
    return next;
  }

  // Keeps the part in the tree under its parent while there is room;
  // returns its index, or kNone.
  int Keep(const Part& part, const Frame* parent) {
    if (static_cast<int>(parts_->size()) >= kMaxMimeParts) return kNone;
    const int index = static_cast<int>(parts_->size());
    parts_->push_back(part);
    if (parent != nullptr && parent->attachTo != kNone) {
      Part& under = (*parts_)[parent->attachTo];
      if (under.lastChild == kNone) {
        under.firstChild = index;
      } else {
        (*parts_)[under.lastChild].nextSibling = index;
      }
      under.lastChild = index;
    }
    return index;
  }

  // A leaf beyond the bound on kept parts: remembered if it is the first
  // that may be the main text, else counted if it is an attachment.
  void Overflow(const Part& part) {
    if (!hasOverflowText_ && IsMainTextCandidate(part, /*htmlOnly=*/false)) {
      overflowText_ = part;
      hasOverflowText_ = true;
    } else if (IsAttachment(part, &scratch_)) {
      ++overflowAttachments_;
    }
  }

  void Open(int index, const Part& part, const Frame* parent, std::string boundary) {
    // A boundary ends in no blank, and its value may be folded: the line
    // breaks of a fold and the blanks they leave at its end are no part of
    // it (boundary lines are compared without trailing blanks too).
    std::erase_if(boundary, [](char c) { return c == '\r' || c == '\n'; });
    while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) {
      boundary.pop_back();
    }
    Frame frame;
    frame.part = index;
    frame.digest = part.media.Is("multipart", "digest");
    const int depth = parent == nullptr ? 0 : parent->depth + 1;
    if (depth < kMaxMimeDepth || parent == nullptr) {
      frame.attachTo = index;
      frame.depth = depth;
    } else {
      frame.attachTo = parent->attachTo;
      frame.depth = parent->depth;
    }
    frames_.push_back(frame);
    boundaries_.Push(std::move(boundary));
  }

  // Ends the innermost open multipart, its content ending at `end`.
  void Close(size_t end) {
    const Frame& frame = frames_.back();
    if (frame.part != kNone) (*parts_)[frame.part].contentEnd = end;
    frames_.pop_back();
    boundaries_.Pop();
  }

  // Goes on from `pos`, a boundary line of an open multipart or the end.
  size_t Step(size_t pos) {
    size_t level = 0;
    const BoundaryLine line = pos < text_.size() ? ClassifyLine(pos, &level) : BoundaryLine::kNone;
    if (line == BoundaryLine::kNone) {
      // The end of the text ends every open multipart.
      while (!frames_.empty()) Close(text_.size());
      return text_.size();
    }
    // Multiparts inside the one this line belongs to were left open.
    while (frames_.size() > level + 1) Close(pos);
    const size_t next = NextLine(pos);
    if (line == BoundaryLine::kEnd) {
      // Its epilogue runs to a boundary line of an enclosing multipart: its
      // own boundary is closed, so the same text there is the enclosing
      // one's.
      const int part = frames_.back().part;
      frames_.pop_back();
      boundaries_.Pop();
      const size_t end = ScanToBoundary(next, nullptr);
      if (part != kNone) (*parts_)[part].contentEnd = end;
      return end;
    }
    const Frame parent = frames_.back();  // ReadEntity may add frames
    return ReadEntity(next, &parent);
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
      ParseAddressList(field.rawValue, h.to, kMaxAddresses);
    } else if (EqualsIgnoreCase(name, "cc")) {
      ParseAddressList(field.rawValue, h.cc, kMaxAddresses);
    } else if (EqualsIgnoreCase(name, "bcc")) {
      ParseAddressList(field.rawValue, h.bcc, kMaxAddresses);
    } else if (EqualsIgnoreCase(name, "from")) {
      ParseAddressList(field.rawValue, &h.from, kMaxAddresses);
    }
  }

  size_t NextLine(size_t pos) const {
    const void* lf = std::memchr(text_.data() + pos, '\n', text_.size() - pos);
    return lf == nullptr ? text_.size() : static_cast<const char*>(lf) - text_.data() + 1;
  }

  // Whether the line at `pos` is a boundary line of one of the open
  // multipart (the innermost that matches in *level).
  BoundaryLine ClassifyLine(size_t pos, size_t* level) const {
    if (boundaries_.empty() || text_[pos] != '-') return BoundaryLine::kNone;
    return boundaries_.Match(text_.substr(pos, NextLine(pos) - pos), level);
  }

  static bool IsBoundaryLineAt(const void* self, size_t pos) {
    size_t level = 0;
    return static_cast<const TreeBuilder*>(self)->ClassifyLine(pos, &level) != BoundaryLine::kNone;
  }

  // Scans lines from `pos` to the first boundary line of an open multipart
  // and returns its offset (or the end of the text). *contentEnd gets the
  // end of the content before it, the line end that precedes the boundary
  // line excluded.
  size_t ScanToBoundary(size_t pos, size_t* contentEnd) const {
    if (!boundaries_.empty()) {
      size_t level = 0;
      for (; pos < text_.size(); pos = NextLine(pos)) {
        if (ClassifyLine(pos, &level) == BoundaryLine::kNone) continue;
        if (contentEnd != nullptr) {
          size_t end = pos;
          if (end > 0 && text_[end - 1] == '\n') --end;
          if (end > 0 && text_[end - 1] == '\r') --end;
          *contentEnd = end;
        }
        return pos;
      }
    }
    if (contentEnd != nullptr) *contentEnd = text_.size();
    return text_.size();
  }

  std::string_view text_;
  std::vector<Part>* parts_;
  MessageHeaders* headers_;
  OpenBoundaries boundaries_;
  std::vector<Frame> frames_;
  Part overflowText_;
  bool hasOverflowText_ = false;
  int overflowAttachments_ = 0;
  std::string scratch_;
};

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
  return IsAttachment(part, scratch) ? 1 : 0;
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

// ASCII or UTF-8 addresses (the parser keeps no other) in Windows-1252
// where they have a form there: never longer.
void ToWindows1252(std::vector<std::string>* addresses) {
  for (std::string& address : *addresses) {
    if (!IsAscii(address)) address = Utf8ToWindows1252OrKeep(std::move(address));
  }
}

// Whether the message ends its header lines with a lone CR (old Mac
// mailers, some gateways): its header block, read with CR as the line
// end, holds no LF. Read with LF line ends only, such a message is one
// long header field and its text would be lost.
bool EndsHeaderLinesWithCrAlone(std::string_view text) {
  const size_t lf = text.find('\n');
  const std::string_view beforeLf = text.substr(0, lf);
  if (lf == std::string_view::npos) return beforeLf.find('\r') != std::string_view::npos;
  return beforeLf.find("\r\r") != std::string_view::npos;
}

// The text with every CR that no LF follows turned into an LF: the same
// length, so the content keeps its bytes and offsets.
std::string WithCrLineEnds(std::string_view text) {
  std::string copy(text);
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] == '\r' && (i + 1 == copy.size() || copy[i + 1] != '\n')) copy[i] = '\n';
  }
  return copy;
}

}  // namespace

ParsedMime ParseMimeMessage(std::string_view message) {
  thread_local std::vector<Part> parts;
  thread_local std::string scratch;
  std::string crLineEnds;
  std::string_view text = message;
  if (EndsHeaderLinesWithCrAlone(message)) {
    crLineEnds = WithCrLineEnds(message);
    text = crLineEnds;
  }
  ParsedMime parsed;
  MessageHeaders headers;
  headers.to = &parsed.toRecipients;
  headers.cc = &parsed.ccRecipients;
  headers.bcc = &parsed.bccRecipients;
  TreeBuilder tree(text, &parts, &headers);
  tree.Build();

  const int mainText = FindMainText(parts, 0, /*htmlOnly=*/false);
  const Part* main = mainText != kNone ? &parts[mainText] : tree.overflowText();
  if (main != nullptr) {
    parsed.isMemoTextHtml = IsTextPart(*main, "html");
    parsed.memoText = MainText(text, *main);
  }
  parsed.attachmentCount =
      CountAttachments(parts, 0, mainText, &scratch) + tree.overflowAttachments();

  if (headers.hasSubject) {
    parsed.subject = Utf8ToWindows1252OrKeep(
        DecodeHeaderTextToUtf8(UnfoldHeaderValue(headers.subject, &scratch)));
  }
  ToWindows1252(&parsed.toRecipients);
  ToWindows1252(&parsed.ccRecipients);
  ToWindows1252(&parsed.bccRecipients);
  ToWindows1252(&headers.from);
  if (!headers.from.empty()) parsed.originator = std::move(headers.from.front());
  if (headers.hasDate) parsed.date = CanonicalDateText(UnfoldHeaderValue(headers.date, &scratch));
  return parsed;
}

}  // namespace sigspam
