// The MIME decomposer on small messages: the tree (boundaries, nesting,
// enclosed messages, preamble and epilogue), which part is the main text,
// the attachment count, the header fields, and its bounds on hostile input.
#include "analysis/mime/mime_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/mime/mime_limits.h"

namespace sigspam {
namespace {

std::string Multipart(const std::string& subtype, const std::string& boundary,
                      const std::string& parts) {
  return "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"\n\n" + parts;
}

TEST(MimeTreeTest, MainTextAndAttachments) {
  const struct {
    const char* name;
    std::string message;
    const char* memoText;
    bool html;
    int attachments;
  } cases[] = {
      {"single part, content to the end", "Subject: s\n\nline one\nline two\n",
       "line one\nline two\n", false, 0},
      {"alternative offers its HTML",
       Multipart("alternative", "b",
                 "preamble\n--b\nContent-Type: text/plain\n\nplain\n--b\n"
                 "Content-Type: text/html\n\n<p>html</p>\n--b--\nepilogue\n"),
       "<p>html</p>", true, 0},
      {"mixed: first text part; the rest are attachments",
       Multipart("mixed", "b",
                 "--b\n\nfirst\n--b\nContent-Type: text/plain\n"
                 "Content-Disposition: attachment\n\nnotes\n--b\n"
                 "Content-Type: application/pdf\n\n%PDF\n--b\n"
                 "Content-Type: text/plain; name=\"a.txt\"\n\nnamed\n--b--\n"),
       "first", false, 3},
      {"enclosed message counts once and is not opened",
       Multipart("mixed", "b",
                 "--b\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner text\n"
                 "--b--\n"),
       "", false, 1},
      {"digest parts default to enclosed messages",
       Multipart("digest", "b", "--b\n\nSubject: one\n\nx\n--b\n\nSubject: two\n\ny\n--b--\n"), "",
       false, 2},
      {"nested multipart, CRLF line ends",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
       "Content-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\n"
       "Content-Type: text/plain\r\n\r\ninner\r\n--i--\r\n--o\r\n"
       "Content-Type: image/gif\r\n\r\nGIF\r\n--o--\r\n",
       "inner", false, 1},
      {"inner multipart left open is closed by the outer boundary",
       Multipart("mixed", "o",
                 "--o\nContent-Type: multipart/mixed; boundary=i\n\n--i\n\ninner\n"
                 "--o\nContent-Type: image/png\n\nPNG\n--o--\n"),
       "inner", false, 1},
      {"boundary that never comes: the part runs to the end",
       Multipart("mixed", "b", "--b\n\ntruncated text\nmore"), "truncated text\nmore", false, 0},
      {"multipart without a boundary has no parts", "Content-Type: multipart/mixed\n\nbody\n", "",
       false, 0},
      {"boundary folded inside its quotes",
       "Content-Type: multipart/mixed; boundary=\"b\n \"\n\n--b \t \n\ntext\n--b--\n", "text",
       false, 0},
      {"boundary line with trailing blanks, other lines that only start like one",
       Multipart("mixed", "b", "--b  \n\nkeep\n--bx\n--b-- \n"), "keep\n--bx", false, 0},
      {"mbox envelope line before the headers",
       "From someone Thu Aug 22 13:17:22 2002\nContent-Type: text/html\n\n<b>x</b>", "<b>x</b>",
       true, 0},
  };
  for (const auto& c : cases) {
    const ParsedMime parsed = ParseMimeMessage(c.message);
    EXPECT_EQ(parsed.memoText, c.memoText) << c.name;
    EXPECT_EQ(parsed.isMemoTextHtml, c.html) << c.name;
    EXPECT_EQ(parsed.attachmentCount, c.attachments) << c.name;
  }
}

// Where the header block ends and the content starts. Lines that are no
// header field (a filter's stamp, a stray ">From ") stay in the block when
// an empty line still ends it, as mail readers read them; text without
// that empty line is never lost.
TEST(MimeHeaderBlockTest, ContentStartsAfterTheBlock) {
  const struct {
    const char* name;
    std::string message;
    const char* memoText;
    const char* subject;
  } cases[] = {
      {"stamp after a folded field, last before the empty line",
       "From: a@b.example\nSubject: hello\n world\nX-Stamp No - 6\n\nbody line\n", "body line\n",
       "hello world"},
      {"stamp in the middle: later fields are still read",
       "From: a@b.example\nX-Stamp No - 6\nSubject: later\n\nbody\n", "body\n", "later"},
      {"stamp with a folded line of its own", "Subject: s\nX-Stamp a\n b\n\nbody\n", "body\n", "s"},
      {"empty field name and blanks before the colon", "Subject: s\n: x\nX-A : y\n\nbody\n",
       "body\n", "s"},
      {"CR LF line ends", "Subject: s\r\nX-Stamp No\r\n\r\nbody\r\n", "body\r\n", "s"},
      {"no empty line ahead: the content starts with the line",
       "Subject: s\nFirst words of the text\nmore\n", "First words of the text\nmore\n", "s"},
      {"first line is no field: all of it is content", "hello there\nSubject: s\n\nmore\n",
       "hello there\nSubject: s\n\nmore\n", ""},
      {"part header without its empty line ends at the boundary",
       Multipart("mixed", "b", "--b\nContent-Type: text/plain\nhello direct\n--b--\n"),
       "hello direct", ""},
      {"an empty line beyond the part's boundary is not the part's",
       Multipart("mixed", "b",
                 "--b\nContent-Type: text/plain\nthe text\n--b\nContent-Type: image/gif\n\n"
                 "GIF\n--b--\n"),
       "the text", ""},
  };
  for (const auto& c : cases) {
    const ParsedMime parsed = ParseMimeMessage(c.message);
    EXPECT_EQ(parsed.memoText, c.memoText) << c.name;
    EXPECT_EQ(parsed.subject, c.subject) << c.name;
  }
}

// Malformed structure must not hide the text from the classifier.
TEST(MimeTreeTest, MalformedStructureKeepsTheTextVisible) {
  const struct {
    const char* name;
    std::string message;
    const char* memoText;
    int attachments;
  } cases[] = {
      {"two Content-Type fields: the last decides, multipart last",
       "Content-Type: text/plain\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
       "--b\nContent-Type: text/plain\n\ninner text\n--b--\n",
       "inner text", 0},
      {"two Content-Type fields: the last decides, text last",
       "Content-Type: multipart/mixed; boundary=\"b\"\nContent-Type: text/plain\n\n"
       "--b\n\ninner\n--b--\n",
       "--b\n\ninner\n--b--\n", 0},
      {"inner multipart reuses the outer boundary",
       Multipart("mixed", "b",
                 "--b\nContent-Type: multipart/alternative; boundary=\"b\"\n\n"
                 "--b\nContent-Type: image/gif\n\nGIF\n--b--\n"
                 "--b\nContent-Type: text/plain\n\nthe real text\n--b--\n"),
       "the real text", 1},
      {"CR line ends only", "From: a@b.example\rSubject: s\r\rhello\rline two\r",
       "hello\nline two\n", 0},
      {"CR line ends in the headers, CR LF in the body", "Subject: s\r\rhello\r\nthere\r\n",
       "hello\r\nthere\r\n", 0},
      {"CR line ends, multipart",
       "Content-Type: multipart/mixed; boundary=b\r\r--b\rContent-Type: text/plain\r\r"
       "cr text\r--b--\r",
       "cr text", 0},
  };
  for (const auto& c : cases) {
    const ParsedMime parsed = ParseMimeMessage(c.message);
    EXPECT_EQ(parsed.memoText, c.memoText) << c.name;
    EXPECT_EQ(parsed.attachmentCount, c.attachments) << c.name;
  }
}

TEST(MimeTreeTest, TransferEncodingAndCharset) {
  const struct {
    const char* name;
    std::string headers;
    std::string content;
    std::string memoText;
  } cases[] = {
      {"base64 with line breaks and junk", "Content-Transfer-Encoding: base64\n", "SGVs\n*bG8h\n",
       "Hello!"},
      {"quoted-printable, Latin-1 to Windows-1252",
       "Content-Type: text/plain; charset=iso-8859-1\n"
       "Content-Transfer-Encoding: Quoted-Printable \n",
       "caf=E9 =\nsoft =ZZ\n", "caf\xE9 soft =ZZ\n"},
      {"UTF-8 converted", "Content-Type: text/plain; charset=\"UTF-8\"\n", "\xE2\x82\xAC 5",
       "\x80 5"},
      {"unknown charset keeps the bytes", "Content-Type: text/plain; charset=x-unknown\n",
       "\xE9t\xE9", "\xE9t\xE9"},
      {"charset that does not fit keeps the bytes", "Content-Type: text/plain; charset=us-ascii\n",
       "na\xEFve", "na\xEFve"},
      {"RFC 2231 charset", "Content-Type: text/plain; charset*=utf-8''iso-8859-1\n", "\xE9",
       "\xE9"},
      {"an empty parameter before the charset", "Content-Type: text/plain;;charset=utf-8\n",
       "\xC3\xA9", "\xE9"},
      {"a comment after the encoding", "Content-Transfer-Encoding: base64 (checked)\n",
       "SGk=", "Hi"},
  };
  for (const auto& c : cases) {
    const ParsedMime parsed = ParseMimeMessage(c.headers + "\n" + c.content);
    EXPECT_EQ(parsed.memoText, c.memoText) << c.name;
  }
}

TEST(MimeHeaderTest, SubjectDateAndAddresses) {
  const ParsedMime parsed = ParseMimeMessage(
      "From: \"Shop, Inc.\" <offers@shop.example>, second@shop.example\n"
      "To: Team: a@x.example, \"B\" <b@x.example>;, c@x.example (Carl)\n"
      "To: d@x.example\n"
      "Cc: <Undisclosed Recipients@host.example>, \"\" <>\n"
      "Bcc: undisclosed-recipients:;\n"
      "Subject: =?iso-8859-1?q?caf=E9?=\n"
      "  =?iso-8859-1?q?_au_lait?= and more\n"
      "Date: 1 Aug 02 10:00 EST\n"
      "\n"
      "body");
  EXPECT_EQ(parsed.originator, "offers@shop.example");
  EXPECT_EQ(parsed.toRecipients,
            (std::vector<std::string>{"a@x.example", "b@x.example", "c@x.example", "d@x.example"}));
  EXPECT_EQ(parsed.ccRecipients, std::vector<std::string>{"Undisclosed Recipients@host.example"});
  EXPECT_TRUE(parsed.bccRecipients.empty());
  EXPECT_EQ(parsed.subject, "caf\xE9 au lait and more");
  EXPECT_EQ(parsed.date, "Thu, 01 Aug 2002 10:00:00 -0500");

  // Dates no reader could use give no date, whatever their digits.
  for (const char* date : {"32 Aug 2002 10:00", "1 Aug 2002", "99999999999999999999 Aug 2002 10:00",
                           "1 Aug 2002 99999999999999999999:00"}) {
    EXPECT_EQ(ParseMimeMessage(std::string("Date: ") + date + "\n\nx").date, "") << date;
  }
}

// Encoded words as mail readers decode them: blanks may stand inside the
// payload (and a fold there), white space between two encoded words goes,
// any other text stays.
TEST(MimeHeaderTest, EncodedWordsAsReadersDecodeThem) {
  const struct {
    const char* subject;
    const char* decoded;
  } cases[] = {
      {"=?utf-8?Q?a b?=", "a b"},
      {"=?utf-8?B?YWJj\n ZGVm?=", "abcdef"},
      {"x =?utf-8?Q?a?= =?utf-8?Q?b c?=", "x ab c"},
      {"pre=?utf-8?Q?a b?=post x", "prea bpost x"},
      {"=?utf-8?Q?a b", "=?utf-8?Q?a b"},            // never closed: text as it stands
      {"=?utf 8?Q?a?=", "=?utf 8?Q?a?="},            // no blank in the charset
      {"caf\xC3\xA9 na\xEFve", "caf\xE9 na\xEFve"},  // each word in its own form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseMimeMessage(std::string("Subject: ") + c.subject + "\n\nx").subject, c.decoded)
        << c.subject;
  }
}

// GMime, the parser this one replaced, drops every encoded word that
// follows a padded base64 word of the same charset: a subject split into
// several words lost all but the first. Each word is decoded on its own
// here, so the whole subject stays.
TEST(MimeHeaderTest, EncodedWordsAfterAPaddedBase64WordAreKept) {
  EXPECT_EQ(ParseMimeMessage("Subject: =?utf-8?B?YQ==?= =?utf-8?B?Yg==?=\n\nx").subject, "ab");
}

// The bounds limit what is kept, never what is read: around each one the
// text part is still found and decoded.
TEST(MimeLimitTest, TextUnderDeepNestingIsFound) {
  // A text part under `levels` nested multiparts.
  const auto nested = [](int levels) {
    std::string message;
    for (int i = 0; i < levels; ++i) {
      message += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" +
                 std::to_string(i) + "\n";
    }
    return message + "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nZGVlcA==\n";
  };
  // Far beyond the bound too: every level still one bounded step.
  for (int levels : {kMaxMimeDepth - 1, kMaxMimeDepth, kMaxMimeDepth + 1, 10000}) {
    const ParsedMime parsed = ParseMimeMessage(nested(levels));
    EXPECT_EQ(parsed.memoText, "deep") << levels;
    EXPECT_EQ(parsed.attachmentCount, 0) << levels;
  }
}

TEST(MimeLimitTest, TextAfterManyPartsIsFound) {
  // The root and `before` attachments come first; the text part is part
  // number before + 2.
  for (int before : {kMaxMimeParts - 3, kMaxMimeParts - 2, kMaxMimeParts - 1, kMaxMimeParts + 50}) {
    std::string parts;
    for (int i = 0; i < before; ++i) parts += "--b\nContent-Type: image/gif\n\nGIF\n";
    parts +=
        "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n"
        "caf=E9\n--b\nContent-Type: image/gif\n\nGIF\n--b--\n";
    const ParsedMime parsed = ParseMimeMessage(Multipart("mixed", "b", parts));
    EXPECT_EQ(parsed.memoText, "caf\xE9") << before;
    EXPECT_EQ(parsed.attachmentCount, before + 1) << before;
  }
}

TEST(MimeLimitTest, EveryHeaderFieldIsRead) {
  // Junk fields in front of the fields that decide the decoding and the
  // addresses, around the count where an earlier bound stopped reading.
  for (int junk : {998, 999, 1000, 1001, 5000}) {
    std::string filler;
    for (int i = 0; i < junk; ++i) filler += "X-Filler: " + std::to_string(i) + "\n";
    const ParsedMime parsed =
        ParseMimeMessage(filler +
                         "To: to@x.example\nSubject: read\n"
                         "Content-Type: text/html\nContent-Transfer-Encoding: base64\n\n"
                         "PGI+aGk8L2I+\n");
    EXPECT_EQ(parsed.memoText, "<b>hi</b>") << junk;
    EXPECT_TRUE(parsed.isMemoTextHtml) << junk;
    EXPECT_EQ(parsed.subject, "read") << junk;
    EXPECT_EQ(parsed.toRecipients, std::vector<std::string>{"to@x.example"}) << junk;
  }
}

TEST(MimeLimitTest, AddressesBeyondTheBoundAreDropped) {
  for (int count : {kMaxAddresses - 1, kMaxAddresses, kMaxAddresses + 1}) {
    std::string to = "To: ";
    for (int i = 0; i < count; ++i) to += "u" + std::to_string(i) + "@x.example, ";
    const ParsedMime parsed = ParseMimeMessage(to + "\n\nx");
    const int kept = std::min(count, kMaxAddresses);
    ASSERT_EQ(parsed.toRecipients.size(), static_cast<size_t>(kept)) << count;
    EXPECT_EQ(parsed.toRecipients.back(), "u" + std::to_string(kept - 1) + "@x.example");
  }
}

// Addresses come out in Windows-1252 where they can, else in UTF-8; one
// whose bytes are no text is dropped rather than read as ISO-8859-1, which
// made "d\xC0\x9A..." twice as long as it stood in the message.
TEST(MimeHeaderTest, AddressesAreNeverLongerThanTheirBytes) {
  const struct {
    const char* to;
    std::vector<std::string> addresses;
  } cases[] = {
      {"d\xC0\x9A\xD1\x98\xF2", {}},
      {"<d\xC3\xA9@e.example>", {"d\xE9@e.example"}},
      {"<d\xC2\x9A@e.example>", {"d\xC2\x9A@e.example"}},  // no Windows-1252 form
      {"<d\xE9@e.example>, f@g.example", {"f@g.example"}},
  };
  for (const auto& c : cases) {
    const std::string message = std::string("From: a@b.c\r\nTo: ") + c.to + "\r\n\r\nx";
    EXPECT_EQ(ParseMimeMessage(message).toRecipients, c.addresses) << c.to;
  }
}

TEST(MimeBadInputTest, HostileShapesStillDecompose) {
  const std::string megabyteLine(2 << 20, 'a');
  const struct {
    const char* name;
    std::string message;
    std::string memoText;
  } cases[] = {
      {"header line of megabytes", "Subject: " + megabyteLine + "\nTo: a@b.example\n\nbody",
       "body"},
      {"no line end at all", "Subject: only a header", ""},
      {"empty", "", ""},
      {"headers only, then an empty line", "Subject: s\n\n", ""},
      {"boundary parameter empty", Multipart("mixed", "", "--\n\nx\n----\n"), "x"},
      {"NUL bytes inside", std::string("Subject: a\0b\n\nc\0d", 17), std::string("c\0d", 3)},
      {"base64 that is only padding", "Content-Transfer-Encoding: base64\n\n====\n", ""},
      {"quoted-printable cut after the escape sign",
       "Content-Transfer-Encoding: quoted-printable\n\nabc=", "abc"},
  };
  for (const auto& c : cases) {
    const ParsedMime parsed = ParseMimeMessage(c.message);
    EXPECT_EQ(parsed.memoText, c.memoText) << c.name;
  }
}

}  // namespace
}  // namespace sigspam
