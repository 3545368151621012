// The messages of one input, found as its bytes stream past: a single
// message, or an mbox mailbox of any size. At most one message is held,
// and of that only the part the engine reads, so memory stays bounded
// whatever the input's size.
//
// Mbox rules:
// - A file is a mailbox when its first line starts with "From ".
// - A message begins at an envelope line: "From " followed by a sender and
//   a date (a month name, a time and a four-digit year, in any of the
//   forms mailbox writers use), at the start of the file or right after an
//   empty line. Any other line, "From " or not, belongs to the message, so
//   a body paragraph that begins with "From " does not split it.
// - The envelope line is not part of the message, nor is the empty line
//   that ends a message before the next envelope (or the end of the file).
// - Body lines quoted as ">From ", ">>From ", ... lose one ">" (mboxrd).
//
// Damage is reported as problems and reading goes on wherever it can:
// - a first line that starts with "From " but is no envelope line: read as
//   an envelope all the same;
// - a file that starts with a header field but later holds envelope lines:
//   an mbox that lost its first envelope line; the text before the first
//   envelope line is the first message;
// - a file that starts with neither a header field nor "From ": not mail;
//   its text is skipped up to an envelope line, if there is one;
// - an mbox that ends in the middle of a line: its last message is
//   probably cut short;
// - a read error or damaged gzip data: the messages before it are read,
//   the one in progress as far as it got.
//
// One thread uses a reader at a time.
#ifndef SIGSPAM_TOOLS_MAILBOX_READER_H_
#define SIGSPAM_TOOLS_MAILBOX_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input_stream.h"

namespace sigspam::cli {

// IsSpamByMime reads a message up to this many bytes and ignores the rest,
// so the scanner never holds more of one.
inline constexpr size_t kEngineMessageLimit = 1048575;

struct MailMessage {
  int index = 0;      // 1-based position in the input
  std::string text;   // the message's first bytes, up to the reader's limit
  uint64_t size = 0;  // bytes of the whole message
  // Bytes of the input file consumed when the message was complete.
  uint64_t consumed = 0;

  // Whether the message is longer than the part kept in `text`.
  bool cut() const { return size > text.size(); }
};

struct ReadProblem {
  bool error = true;  // false: a note; the input was read all the same
  int index = 0;      // the message it concerns; 0 for the input as a whole
  std::string text;
};

class MailboxReader {
 public:
  // Reads from `stream`, which must outlive the reader, keeping at most
  // `limit` bytes of each message.
  explicit MailboxReader(InputStream* stream, size_t limit = kEngineMessageLimit);
  MailboxReader(const MailboxReader&) = delete;
  MailboxReader& operator=(const MailboxReader&) = delete;

  // The next message into *message; false at the end of the input.
  bool Next(MailMessage* message);

  // The problems found since the last call.
  std::vector<ReadProblem> TakeProblems();

  // Whether the input turned out to be an mbox mailbox.
  bool isMbox() const { return mode_ == Mode::kMbox; }

 private:
  enum class Mode { kStart, kMessage, kNotMail, kMbox };

  bool FillLookahead();
  void Refill();
  void ReadLine(size_t skip, bool blank, bool keep);
  void Append(const char* bytes, size_t count);
  void Begin();
  void Finish(MailMessage* message);
  void AtEnd();
  void Problem(bool error, int index, std::string text);

  InputStream* const stream_;
  const size_t limit_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // unread bytes are [begin_, end_)
  size_t end_ = 0;
  bool endOfInput_ = false;

  Mode mode_ = Mode::kStart;
  uint64_t lineNumber_ = 0;
  uint64_t position_ = 0;      // bytes of the (inflated) input read as lines
  bool previousBlank_ = true;  // the start counts as after an empty line
  bool collecting_ = false;
  bool finished_ = false;
  int count_ = 0;
  MailMessage current_;
  uint64_t lines_ = 0;            // lines of the current message
  size_t lastBlankLength_ = 0;    // of its last line when that is empty
  bool lastLineComplete_ = true;  // its last line ended with a line feed
  std::vector<ReadProblem> problems_;
};

// Whether `line` (without its line end) is an mbox envelope line.
bool IsEnvelopeLine(std::string_view line);

// Whether `line` starts as a header field does ("Name:").
bool IsHeaderFieldLine(std::string_view line);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_MAILBOX_READER_H_
