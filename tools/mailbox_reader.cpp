/*
 * Splits a byte stream into mail messages line by line, holding only a fixed buffer and one
 * message cut at limit_. Next drives the work. FillLookahead makes sure the start of the line at
 * begin_ is buffered, and the line is then classified as envelope, blank or quoted From. The mode
 * set by the first line decides what that means. ReadLine consumes the whole line however long,
 * refilling as it goes, and Append keeps only the first limit_ bytes while counting the full size.
 * Begin and Finish open and hand out messages, and AtEnd turns the stream's error and the final
 * mode into problems.
 */
#include "mailbox_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sigspam::cli {
namespace {

constexpr size_t kBufferSize = 128 * 1024;
// At the start of a line this much of it is looked at before it is copied:
// more than any envelope line or quoting needs. Longer lines are neither.
constexpr size_t kLookahead = 4096;
constexpr std::string_view kFrom = "From ";

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsMonth(std::string_view word) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (word.size() != 3) return false;
  char lower[3];
  // OR with 0x20 lowers ASCII letters, so "AUG" and "Aug" both match "aug".
  for (int i = 0; i < 3; ++i) lower[i] = static_cast<char>(word[i] | 0x20);
  const std::string_view text(lower, 3);
  return std::find(std::begin(kMonths), std::end(kMonths), text) != std::end(kMonths);
}

// "9:05", "13:17:22".
bool IsTime(std::string_view word) {
  const size_t colon = word.find(':');
  // The hour has one or two digits, so a colon at 0, past 2 or missing (npos) fails: "9:05" gives
  // colon 1 and rest "05", "13:17:22" colon 2 and rest "17:22", whose size 5 takes the seconds
  // branch.
  if (colon == 0 || colon > 2 || !IsDigits(word.substr(0, colon))) return false;
  const std::string_view rest = word.substr(colon + 1);
  if (rest.size() == 2) return IsDigits(rest);
  return rest.size() == 5 && rest[2] == ':' && IsDigits(rest.substr(0, 2)) &&
         IsDigits(rest.substr(3));
}

// A line quoted by an mbox writer: one or more ">" then "From ".
bool IsQuotedFrom(std::string_view line) {
  const size_t first = line.find_first_not_of('>');
  // first is 0 when the line does not start with '>', and npos when it is all '>'; ">>From x"
  // gives 2 and passes.
  return first != 0 && first != std::string_view::npos && line.substr(first).starts_with(kFrom);
}

}  // namespace

bool IsEnvelopeLine(std::string_view line) {
  if (!line.starts_with(kFrom)) return false;
  std::string_view rest = line.substr(kFrom.size());
  // The sender is one word; the date follows in any of the forms writers
  // use ("Thu Aug 22 13:17:22 2002", "... +0000 2002", "Thu, 22 Aug
  // 2002 13:17:22 +0000"), after any further words ("[pi]").
  const size_t senderStart = rest.find_first_not_of(" \t");
  if (senderStart == std::string_view::npos) return false;
  const size_t senderEnd = rest.find_first_of(" \t", senderStart);
  // A sender with nothing after it has no date, so the line is no envelope.
  if (senderEnd == std::string_view::npos) return false;
  rest.remove_prefix(senderEnd);
  bool month = false;
  bool time = false;
  bool year = false;
  // Every remaining word may supply a month, a time or a year, in any order; "Thu, 22 Aug 2002
  // 13:17:22 +0000" passes once the comma is stripped, and extra words are ignored.
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    if (word.ends_with(',')) word.remove_suffix(1);
    month = month || IsMonth(word);
    time = time || IsTime(word);
    year = year || (word.size() == 4 && IsDigits(word));
  }
  return month && time && year;
}

bool IsHeaderFieldLine(std::string_view line) {
  size_t name = 0;
  while (name < line.size() && line[name] > ' ' && line[name] < 127 && line[name] != ':') ++name;
  if (name == 0) return false;
  const size_t colon = line.find_first_not_of(" \t", name);
  return colon != std::string_view::npos && line[colon] == ':';
}

MailboxReader::MailboxReader(InputStream* stream, size_t limit)
    : stream_(stream), limit_(limit), buffer_(kBufferSize) {}

std::vector<ReadProblem> MailboxReader::TakeProblems() { return std::exchange(problems_, {}); }

void MailboxReader::Problem(bool error, int index, std::string text) {
  problems_.push_back({error, index, std::move(text)});
}

void MailboxReader::Refill() {
  // Unread bytes move to the front so the read can use the rest of the buffer; otherwise begin_
  // would creep towards the end and reads would shrink to nothing.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const size_t got = stream_->Read(buffer_.data() + end_, buffer_.size() - end_);
  if (got == 0) {
    // Only a read of 0 ends the input; that also covers a stream that failed.
    endOfInput_ = true;
  } else {
    end_ += got;
  }
}

bool MailboxReader::FillLookahead() {
  // Each pass searches only the bytes the last Refill added.
  size_t searched = 0;  // unread bytes known to hold no line feed
  for (;;) {
    const size_t available = end_ - begin_;
    if (std::memchr(buffer_.data() + begin_ + searched, '\n', available - searched) != nullptr) {
      return true;
    }
    searched = available;
    // With kLookahead bytes and no line feed it stops, and the caller sees only the head of a long
    // line. At the end of input it returns false only when no byte is left, so a last line without
    // a line feed is still handled.
    if (available >= kLookahead || endOfInput_) return available > 0;
    Refill();
  }
}

void MailboxReader::Append(const char* bytes, size_t count) {
  current_.size += count;
  // size counts every byte, text stops at limit_: with limit 10 and 8 bytes kept, a 5-byte line
  // adds 2 to text and 5 to size, so cut() is then true.
  if (current_.text.size() < limit_) {
    current_.text.append(bytes, std::min(count, limit_ - current_.text.size()));
  }
}

// Consumes the line at begin_, the first `skip` bytes dropped, adding it
// to the current message when `keep`.
void MailboxReader::ReadLine(size_t skip, bool blank, bool keep) {
  // skip drops the first '>' of a quoted From line, yet position_ still counts it as input read.
  begin_ += skip;
  position_ += skip;
  size_t kept = 0;
  bool complete = false;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const size_t take = newline != nullptr ? static_cast<size_t>(newline - start) + 1 : available;
    if (keep) Append(start, take);
    begin_ += take;
    position_ += take;
    kept += take;
    if (newline != nullptr) {
      complete = true;
      break;
    }
    if (endOfInput_) break;
    Refill();
    // A refill that brought nothing ends the line without its line feed, leaving complete false.
    if (begin_ == end_ && endOfInput_) break;
  }
  // Skipped lines (envelopes, text of a file that is not mail) leave the message's line count and
  // end state untouched.
  if (!keep) return;
  ++lines_;
  lastLineComplete_ = complete;
  // kept includes the line feed and any carriage return, so Finish can remove exactly this line.
  lastBlankLength_ = blank ? kept : 0;
}

void MailboxReader::Begin() {
  current_ = MailMessage();
  current_.index = ++count_;
  collecting_ = true;
  lines_ = 0;
  lastBlankLength_ = 0;
  lastLineComplete_ = true;
}

void MailboxReader::Finish(MailMessage* message) {
  // The empty line before the next envelope separates; it is no part of
  // the message.
  if (mode_ == Mode::kMbox && lines_ >= 2 && lastBlankLength_ > 0) {
    current_.size -= lastBlankLength_;
    // text holds fewer bytes than size when the message was cut, so it is trimmed only when the
    // removed line reached into it.
    if (current_.text.size() > current_.size) current_.text.resize(current_.size);
  }
  // consumed() counts file bytes read so far, including the reader's buffered bytes and, for gzip,
  // compressed bytes, so it can lie ahead of the message's own end.
  current_.consumed = stream_->consumed();
  *message = std::move(current_);
  current_ = MailMessage();
  collecting_ = false;
}

void MailboxReader::AtEnd() {
  finished_ = true;
  const std::string& error = stream_->error();
  // 0 names the input as a whole when no message was in progress.
  const int index = collecting_ ? current_.index : 0;
  if (!error.empty()) {
    if (mode_ == Mode::kStart) {
      Problem(true, 0, "cannot read: " + error);
    } else {
      Problem(true, index,
              error + (collecting_ ? "; the message is read up to there" : std::string()));
    }
    return;
  }
  switch (mode_) {
    case Mode::kStart:
      Problem(true, 0, "empty file: no message");
      break;
    case Mode::kNotMail:
      Problem(true, 0,
              "not mail: the first line is neither a header field nor an mbox envelope line "
              "(From SENDER DATE)");
      break;
    case Mode::kMbox:
      // Only an mbox reports a last line without a line feed; a single message may end that way
      // unremarked.
      if (collecting_ && !lastLineComplete_) {
        Problem(true, index, "the mailbox ends in the middle of a line: the message is cut short");
      }
      break;
    case Mode::kMessage:
      break;
  }
}

bool MailboxReader::Next(MailMessage* message) {
  while (!finished_) {
    // AtEnd records the problems before the message in progress is handed out, and it sets
    // finished_, so the following call returns false.
    if (!FillLookahead()) {
      AtEnd();
      if (!collecting_) return false;
      Finish(message);
      return true;
    }
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    // The whole line is at hand when its line feed is, or the input ends.
    const bool whole = newline != nullptr || endOfInput_;
    // Without a buffered line feed the head is the first kLookahead bytes, or fewer at the end,
    // which is enough for the tests below.
    const std::string_view head(start, newline != nullptr ? static_cast<size_t>(newline - start)
                                                          : std::min(available, kLookahead));
    std::string_view line = head;
    if (whole && line.ends_with('\r')) line.remove_suffix(1);
    const bool blank = whole && line.empty();
    // An envelope counts only after an empty line, or at the start since previousBlank_ begins
    // true, and only when the whole line is at hand.
    const bool envelope = whole && previousBlank_ && IsEnvelopeLine(line);
    ++lineNumber_;

    if (mode_ == Mode::kStart) {
      // "From " alone on the first line makes an mbox, even when the rest is no valid envelope.
      if (head.starts_with(kFrom)) {
        mode_ = Mode::kMbox;
        if (!envelope) {
          Problem(true, 1,
                  "the first line starts with \"From \" but is no envelope line (From SENDER "
                  "DATE); read as one all the same");
        }
        ReadLine(0, false, false);
        previousBlank_ = false;
        Begin();
        continue;
      }
      // A file that is not mail begins no message; its lines are read and dropped until an
      // envelope line.
      mode_ = IsHeaderFieldLine(head) ? Mode::kMessage : Mode::kNotMail;
      if (mode_ == Mode::kMessage) Begin();
    } else if (envelope) {
      // position_ counts the bytes before this line, which is the number skipped in a file that is
      // not mail.
      const uint64_t before = position_;
      if (mode_ == Mode::kMessage) {
        Problem(true, 1,
                "no envelope line at the start, but one at line " + std::to_string(lineNumber_) +
                    ": read as a mailbox that lost its first envelope line");
      } else if (mode_ == Mode::kNotMail) {
        Problem(true, 0,
                "not mail up to the envelope line at line " + std::to_string(lineNumber_) +
                    ": its first " + std::to_string(before) + " bytes are skipped");
      }
      mode_ = Mode::kMbox;
      ReadLine(0, false, false);
      previousBlank_ = false;
      // The envelope ends the message in progress, which is returned now; the new one has already
      // begun, so the next call continues it.
      if (collecting_) {
        Finish(message);
        Begin();
        return true;
      }
      Begin();
      continue;
    }
    // Only an mbox unquotes; a single message keeps ">From" as it is.
    const bool quoted = mode_ == Mode::kMbox && IsQuotedFrom(head);
    // Set before the next line's envelope test reads it; envelope lines reset it to false above.
    previousBlank_ = blank;
    ReadLine(quoted ? 1 : 0, blank, collecting_);
  }
  return false;
}

}  // namespace sigspam::cli
