// MessageFields: one decomposed MIME message, the body and address texts
// that classification reads and the relay addresses the blocked-IP check
// walks.
//
// Each decomposition fills a record of its own (the caller owns it), so
// MIME calls from several host threads never share one. The widths of the
// fields are those of the fixed buffers the texts must fit: a body of at
// most kMaxMessageLength bytes, other texts of at most kFieldSize - 1 bytes.
#ifndef SIGSPAM_ANALYSIS_MESSAGE_FIELDS_H_
#define SIGSPAM_ANALYSIS_MESSAGE_FIELDS_H_

#include <cstdint>
#include <string>

namespace sigspam {

// Room of the message buffers (terminator included) and of every other
// field.
inline constexpr size_t kMessageBufferSize = 1048576;
inline constexpr size_t kMaxMessageLength = kMessageBufferSize - 1;  // 1,048,575
inline constexpr size_t kFieldSize = 4096;
inline constexpr size_t kMaxFieldLength = kFieldSize - 1;

struct MessageFields {
  // Text handed to classification; HTML block of the raw message.
  std::string body;
  std::string html;

  // Address lists: each address followed by ";", no spaces ("a;b;").
  std::string to;
  std::string cc;
  std::string from;
  std::string date;
  std::string subject;
  std::string replyTo;
  std::string bcc;

  // IP address of the last Received-from line that has one, and every
  // relay address found, each followed by ";", in message order.
  std::string senderIp;
  std::string receivedIps;

  // Last diagnostic text of the decomposition (the first failure may be
  // overwritten by a later one).
  std::string diagnostic;

  // "1" for a plain-text body, "2" for HTML.
  char contentType[2] = {'1', '\0'};
  int32_t attachmentCount = 0;

  // Length of the analysed message text.
  int32_t length = 0;

  // A message read from a file by DecomposeMessage.
  std::string fileBuffer;

  // Empties every field, as a fresh record.
  void Clear();
};

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MESSAGE_FIELDS_H_
