// ParsedMime: what message decomposition reads from a parsed MIME message.
#ifndef SIGSPAM_ANALYSIS_MIME_PARSED_MIME_H_
#define SIGSPAM_ANALYSIS_MIME_PARSED_MIME_H_

#include <string>
#include <vector>

namespace sigspam {

struct ParsedMime {
  // Leaf parts that are attachments: disposition "attachment", a file name,
  // a content type other than text/*, or an enclosed message.
  int attachmentCount = 0;

  // Whether the main text part is text/html.
  bool isMemoTextHtml = false;

  // The transfer-decoded content of the main text part: the first text/plain
  // or text/html part that is not an attachment, where a multipart/
  // alternative offers its HTML alternative first. Converted from the
  // declared charset to Windows-1252 when every character maps; otherwise
  // the decoded bytes as they are. Empty when there is no such part.
  std::string memoText;

  // The subject, RFC 2047 decoded, in Windows-1252 when every character
  // maps (else UTF-8). Empty when absent.
  std::string subject;

  // The address texts (addr-spec, no display name, no angle brackets) of
  // the To, Cc and Bcc headers in order; group members are listed in place
  // of their group.
  std::vector<std::string> toRecipients;
  std::vector<std::string> ccRecipients;
  std::vector<std::string> bccRecipients;

  // The address text of the first From mailbox; empty when there is none.
  std::string originator;

  // The message's date in RFC 5322 form ("Thu, 22 Aug 2002 13:17:22
  // +0100"); empty when the message has no usable date.
  std::string date;
};

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_PARSED_MIME_H_
