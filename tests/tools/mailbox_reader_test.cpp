// How the scanner finds messages in a stream: mbox boundaries, quoting,
// damaged input, the engine's size limit, and gzip data. Every case is read
// with several read sizes, so that each rule is also tried where a line
// straddles two reads.
#include "mailbox_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "input_stream.h"
#include "support/corpus.h"

namespace sigspam::testing {
namespace {

using cli::MailboxReader;
using cli::MailMessage;
using cli::ReadProblem;

constexpr size_t kReadSizes[] = {1, 7, 1 << 20};

struct Reading {
  std::vector<std::string> texts;
  std::vector<uint64_t> sizes;
  std::vector<ReadProblem> problems;
  bool mbox = false;
};

Reading ReadAll(const std::string& bytes, size_t readSize,
                size_t limit = cli::kEngineMessageLimit) {
  const std::unique_ptr<cli::InputStream> stream = cli::MemoryInputStream(bytes, readSize);
  MailboxReader reader(stream.get(), limit);
  Reading reading;
  MailMessage message;
  while (reader.Next(&message)) {
    EXPECT_EQ(message.index, static_cast<int>(reading.texts.size()) + 1);
    reading.texts.push_back(message.text);
    reading.sizes.push_back(message.size);
  }
  reading.problems = reader.TakeProblems();
  reading.mbox = reader.isMbox();
  return reading;
}

std::string Gzip(const std::string& text) {
  z_stream zlib{};
  EXPECT_EQ(deflateInit2(&zlib, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zlib, text.size()) + 64, '\0');
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zlib.avail_in = static_cast<uInt>(text.size());
  zlib.next_out = reinterpret_cast<Bytef*>(out.data());
  zlib.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zlib, Z_FINISH), Z_STREAM_END);
  out.resize(zlib.total_out);
  deflateEnd(&zlib);
  return out;
}

constexpr char kEnvelope[] = "From sender@example.org Thu Aug 22 13:17:22 2002\n";

// A message as an mbox writer stores it: envelope, lines that look like
// envelopes quoted with one more ">", a blank line after it. A careless
// writer (`quoteFrom` false) leaves lines that begin with "From " as they
// are.
std::string MboxEntry(const std::string& message, bool quoteFrom = true) {
  std::string entry = kEnvelope;
  for (size_t begin = 0; begin < message.size();) {
    const size_t end = std::min(message.find('\n', begin), message.size() - 1) + 1;
    const std::string_view line(message.data() + begin, end - begin);
    if (line.substr(line.find_first_not_of('>') == std::string_view::npos
                        ? 0
                        : line.find_first_not_of('>'))
            .starts_with("From ") &&
        (quoteFrom || line.starts_with(">"))) {
      entry += '>';
    }
    entry += line;
    begin = end;
  }
  return entry + "\n";
}

TEST(EnvelopeLineTest, SenderAndDate) {
  struct Case {
    const char* line;
    bool envelope;
  };
  const Case cases[] = {
      {"From sender@example.org Thu Aug 22 13:17:22 2002", true},
      {"From MAILER-DAEMON  Mon Sep  9 09:44:26 2002", true},
      {"From ngdgpfwxsw@[1086695621] [pi]  Sun Aug  5 09:44:26 2001", true},
      {"From 1234@xxx Thu Aug 22 13:17:22 +0000 2002", true},
      {"From - Thu, 22 Aug 2002 13:17:22 +0000", true},
      {"From a@b Thu Aug 22 13:17 2002 remote from host", true},
      {"From home recordings to downloaded mp3s, this DirectX plug-in brings back", false},
      {"From sender@example.org", false},
      {"From Aug 22 at 10:30 the office is closed", false},  // no year
      {"From: sender@example.org", false},
      {">From sender@example.org Thu Aug 22 13:17:22 2002", false},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::IsEnvelopeLine(c.line), c.envelope) << c.line;
}

TEST(MailboxReaderTest, SplitsAndUnquotes) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> messages;
    bool mbox;
  };
  const std::string e = kEnvelope;
  const std::vector<Case> cases = {
      {"single message, kept whole", "Subject: x\n\nbody\n\n", {"Subject: x\n\nbody\n\n"}, false},
      {"single message without a final line feed",
       "Subject: x\n\nbody",
       {"Subject: x\n\nbody"},
       false},
      {"quoting is the mailbox's, not a single message's",
       "S: 1\n\n>From x\n",
       {"S: 1\n\n>From x\n"},
       false},
      {"one message, envelope dropped", e + "Subject: x\n\nbody\n", {"Subject: x\n\nbody\n"}, true},
      {"two messages, separator dropped",
       e + "Subject: 1\n\nfirst\n\n" + e + "Subject: 2\n\nsecond\n\n",
       {"Subject: 1\n\nfirst\n", "Subject: 2\n\nsecond\n"},
       true},
      {"CRLF lines",
       "From a Thu Aug 22 13:17:22 2002\r\nS: 1\r\n\r\nx\r\n\r\n"
       "From b Fri Aug 23 09:00:00 2002\r\nS: 2\r\n",
       {"S: 1\r\n\r\nx\r\n", "S: 2\r\n"},
       true},
      {"From after a blank line but no envelope is body text",
       e + "S: 1\n\nline\n\nFrom home recordings to mp3s\n",
       {"S: 1\n\nline\n\nFrom home recordings to mp3s\n"},
       true},
      {"envelope inside a paragraph is body text",
       e + "S: 1\n\nline\n" + e,
       {"S: 1\n\nline\n" + e},
       true},
      {"quoted envelopes lose one >",
       e + "S: 1\n\n>From x\n>>From y\n>not from\n",
       {"S: 1\n\nFrom x\n>From y\n>not from\n"},
       true},
      {"an empty message between two envelopes", e + "\n" + e + "S: 2\n", {"\n", "S: 2\n"}, true},
  };
  for (const Case& c : cases) {
    for (const size_t readSize : kReadSizes) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(readSize));
      const Reading reading = ReadAll(c.input, readSize);
      EXPECT_EQ(reading.texts, c.messages);
      EXPECT_TRUE(reading.problems.empty()) << reading.problems[0].text;
      EXPECT_EQ(reading.mbox, c.mbox);
    }
  }
}

// Damaged input: each problem is named, and every message that can be
// read is still there.
TEST(MailboxReaderTest, DamagedInput) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> messages;
    int problemIndex;     // the message the problem names; 0: the file
    const char* problem;  // expected in its text
  };
  const std::string e = kEnvelope;
  const std::vector<Case> cases = {
      {"last message cut in the middle of a line",
       e + "S: 1\n\nx\n\n" + e + "S: 2\n\nhal",
       {"S: 1\n\nx\n", "S: 2\n\nhal"},
       2,
       "ends in the middle of a line"},
      {"first line starts with From but is no envelope",
       "From nobody\nS: 1\n\nx\n",
       {"S: 1\n\nx\n"},
       1,
       "no envelope line"},
      {"mailbox that lost its first envelope line",
       "S: 1\n\nx\n\n" + e + "S: 2\n",
       {"S: 1\n\nx\n", "S: 2\n"},
       1,
       "lost its first envelope line"},
      {"not mail at all", "%PDF-1.4\n\x01\x02\n", {}, 0, "not mail"},
      {"not mail, then a mailbox",
       "<html>\n\n" + e + "S: 1\n",
       {"S: 1\n"},
       0,
       "first 8 bytes are skipped"},
      {"empty file", "", {}, 0, "empty file"},
  };
  for (const Case& c : cases) {
    for (const size_t readSize : kReadSizes) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(readSize));
      const Reading reading = ReadAll(c.input, readSize);
      EXPECT_EQ(reading.texts, c.messages);
      ASSERT_EQ(reading.problems.size(), 1u);
      EXPECT_TRUE(reading.problems[0].error);
      EXPECT_EQ(reading.problems[0].index, c.problemIndex);
      EXPECT_NE(reading.problems[0].text.find(c.problem), std::string::npos)
          << reading.problems[0].text;
    }
  }
}

// A message longer than the limit keeps only its first bytes but is
// counted whole, and the messages around it are not disturbed, even when
// a single line is far longer than the reader's buffer.
TEST(MailboxReaderTest, KeepsOnlyTheLimitOfALongMessage) {
  const std::string longLine(3 * 1024 * 1024 + 17, 'x');
  const std::string big = "S: big\n\n" + longLine + "\n";
  const std::string input =
      MboxEntry("S: 1\n\na\n") + MboxEntry(big) + MboxEntry("S: 3\n\n>From z\n");
  for (const size_t readSize : {size_t{4093}, size_t{1} << 20}) {
    SCOPED_TRACE(readSize);
    const Reading reading = ReadAll(input, readSize, 1000);
    ASSERT_EQ(reading.texts.size(), 3u);
    EXPECT_EQ(reading.texts[0], "S: 1\n\na\n");
    EXPECT_EQ(reading.texts[1], big.substr(0, 1000));
    EXPECT_EQ(reading.sizes[1], big.size());
    EXPECT_EQ(reading.texts[2], "S: 3\n\n>From z\n");
    EXPECT_TRUE(reading.problems.empty());
  }
  // A single message file too: only the limit is kept.
  const Reading single = ReadAll(big, 1 << 16, 1000);
  ASSERT_EQ(single.texts.size(), 1u);
  EXPECT_EQ(single.texts[0], big.substr(0, 1000));
  EXPECT_EQ(single.sizes[0], big.size());
}

TEST(MailboxReaderTest, GzipData) {
  std::string mbox;
  std::vector<std::string> messages;
  for (int i = 0; i < 300; ++i) {
    std::string message = "Subject: " + std::to_string(i) + "\n\n";
    for (int line = 0; line < 20; ++line) {
      message += "line " + std::to_string(i * 7919 % 1013 + line * 31) + " of the text\n";
    }
    if (i % 50 == 0) message += "From the start of a body line\n";
    messages.push_back(message);
    mbox += MboxEntry(message);
  }
  const std::string compressed = Gzip(mbox);

  // Whole, and as two members one after the other.
  const size_t half = mbox.find("\nFrom sender", mbox.size() / 2) + 1;
  for (const std::string& input :
       {compressed, Gzip(mbox.substr(0, half)) + Gzip(mbox.substr(half))}) {
    const Reading reading = ReadAll(input, 1000);
    EXPECT_EQ(reading.texts, messages);
    EXPECT_TRUE(reading.problems.empty()) << reading.problems[0].text;
  }

  // A single message, compressed.
  EXPECT_EQ(ReadAll(Gzip(messages[0]), 1 << 20).texts, std::vector<std::string>{messages[0]});

  struct Damage {
    const char* name;
    std::string input;
    std::string error;
  };
  std::string corrupt = compressed;
  const size_t damagedAt = compressed.size() * 3 / 4;
  for (size_t i = damagedAt; i < damagedAt + 16; ++i) corrupt[i] = static_cast<char>(0xff);
  const Damage damages[] = {
      {"corrupt", corrupt, "corrupt gzip data at byte "},
      {"truncated", compressed.substr(0, damagedAt),
       "ends early at byte " + std::to_string(damagedAt)},
      {"followed by other data", compressed + "trailing", "not gzip follows"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const Reading reading = ReadAll(d.input, 1000);
    // The messages before the damage are all there.
    ASSERT_GE(reading.texts.size(), messages.size() / 2);
    for (size_t i = 0; i + 1 < reading.texts.size() && i < messages.size() / 2; ++i) {
      EXPECT_EQ(reading.texts[i], messages[i]);
    }
    ASSERT_EQ(reading.problems.size(), 1u);
    EXPECT_TRUE(reading.problems[0].error);
    EXPECT_NE(reading.problems[0].text.find(d.error), std::string::npos)
        << reading.problems[0].text;
  }
}

// The whole corpus written as one mailbox, plain and compressed, reads
// back as exactly its messages; so does a mailbox whose writer did not
// quote body lines that begin with "From ": real mail holds such lines
// after blank lines, and none of them may split a message.
TEST(MailboxReaderTest, CorpusMailboxRoundTrip) {
  SIGSPAM_REQUIRE_CORPUS();
  std::vector<std::string> messages;
  std::string mbox;
  std::string unquoted;
  for (const char* kind : {"spam", "ham"}) {
    for (const std::string& path : CorpusFiles(kind)) {
      messages.push_back(StripMboxEnvelope(ReadFileBytes(path)));
      mbox += MboxEntry(messages.back());
      unquoted += MboxEntry(messages.back(), false);
    }
  }
  ASSERT_NE(mbox, unquoted);
  for (const std::string& input : {mbox, Gzip(mbox), unquoted}) {
    const Reading reading = ReadAll(input, 1 << 16);
    ASSERT_EQ(reading.texts.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      ASSERT_EQ(reading.texts[i], messages[i]) << "message " << i + 1;
    }
    EXPECT_TRUE(reading.problems.empty()) << reading.problems[0].text;
  }
}

}  // namespace
}  // namespace sigspam::testing
