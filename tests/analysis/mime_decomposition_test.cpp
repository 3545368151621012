// Decomposition of whole messages: which body is classified, how address
// lists are formed and where they fall back to header lines, the size
// limits, and reading a message from a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "analysis/message_decomposition.h"
#include "support/temp_dir.h"

namespace sigspam {
namespace {

// Returns the fields even when the result differs from expectOk, so the limit tests can read the
// diagnostic of a failed decomposition; the empty path means the text is decomposed, not a file.
MessageFields Decompose(const std::string& message, bool expectOk = true) {
  MessageFields fields;
  EXPECT_EQ(DecomposeMessage("", message.c_str(), &fields), expectOk);
  return fields;
}

TEST(DecompositionBodyTest, AlternativeMessageIsClassifiedOnItsHtmlPart) {
  const MessageFields fields = Decompose(
      "From: Shop <offers@shop.example>\n"
      "To: you@home.example\n"
      "Subject: Offer\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/alternative; boundary=\"B\"\n"
      "\n"
      "--B\n"
      "Content-Type: text/plain; charset=us-ascii\n"
      "\n"
      "Plain version\n"
      "--B\n"
      "Content-Type: text/html; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "<p>Rich version for =E9t=E9</p>\n"
      "--B--\n");
  // "2" marks an HTML body and "1" a plain one, as the plain-body test shows.
  EXPECT_STREQ(fields.contentType, "2");
  // The HTML part wins over the plain one; "=E9" becomes the single byte 0xE9, and the newline
  // before "--B" belongs to the boundary, so the body has no trailing newline.
  EXPECT_EQ(fields.body, "<p>Rich version for \xE9t\xE9</p>");
  EXPECT_EQ(fields.attachmentCount, 0);
  EXPECT_EQ(fields.to, "you@home.example;");
  EXPECT_EQ(fields.from, "offers@shop.example;");
  EXPECT_EQ(fields.subject, "Offer");
}

TEST(DecompositionBodyTest, Base64HtmlBodyIsDecodedAndConverted) {
  // "<html><body>Caf\u00e9</body></html>" in UTF-8, base64.
  const MessageFields fields = Decompose(
      "From: a@b.example\n"
      "Content-Type: text/html; charset=utf-8\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "PGh0bWw+PGJvZHk+Q2Fmw6k8L2JvZHk+PC9odG1sPg==\n");
  EXPECT_STREQ(fields.contentType, "2");
  // The UTF-8 pair for "é" in the decoded base64 comes out as the one byte 0xE9 after conversion.
  EXPECT_EQ(fields.body, "<html><body>Caf\xE9</body></html>");
}

TEST(DecompositionBodyTest, LongerRawHtmlBlockReplacesAShortPlainBody) {
  // The first text part is plain; an HTML part that is not an alternative
  // follows, quoted-printable with "=3D" escapes and soft line breaks.
  const MessageFields fields = Decompose(
      "From: a@b.example\n"
      "Content-Type: multipart/mixed; boundary=\"M\"\n"
      "\n"
      "--M\n"
      "Content-Type: text/plain\n"
      "\n"
      "See below.\n"
      "--M\n"
      "Content-Type: text/html\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "<HTML><body bgcolor=3D\"red\">Buy=\r\n now =E9</body></HTML>\n"
      "--M--\n");
  // The HTML part is taken because its decoded text is longer than "See below.", even though the
  // parts are mixed and not alternatives.
  EXPECT_STREQ(fields.contentType, "2");
  // "=3D" decodes to "=" and the soft break "=\r\n" disappears, joining "Buy" and " now".
  EXPECT_EQ(fields.body, "<HTML><body bgcolor=\"red\">Buy now \xE9</body></HTML>");
  EXPECT_EQ(fields.html, fields.body);
}

TEST(DecompositionBodyTest, PlainBodyStaysWhenItIsTheLonger) {
  const MessageFields fields = Decompose(
      "From: a@b.example\n"
      "\n"
      "A plain message quoting <html>x</html> inside a longer text.\n");
  EXPECT_STREQ(fields.contentType, "1");
  EXPECT_EQ(fields.body, "A plain message quoting <html>x</html> inside a longer text.\n");
  // The body is the whole plain text, 62 bytes against the 14 of the quoted block, while html
  // still holds the block found inside it.
  EXPECT_EQ(fields.html, "<html>x</html>");
}

TEST(DecompositionBodyTest, CountsAttachmentsAndSkipsThemForTheBody) {
  const MessageFields fields = Decompose(
      "From: a@b.example\n"
      "Content-Type: multipart/mixed; boundary=X\n"
      "\n"
      "--X\n"
      "Content-Type: text/plain\n"
      "Content-Disposition: attachment; filename=notes.txt\n"
      "\n"
      "attached notes\n"
      "--X\n"
      "Content-Type: text/plain\n"
      "\n"
      "the message\n"
      "--X\n"
      "Content-Type: image/gif\n"
      "\n"
      "GIF89a\n"
      "--X\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "From: q@r.example\n\ninner\n"
      "--X--\n");
  // Three parts count as attachments: the text part with an attachment disposition, the image and
  // the embedded message; only the plain part without a disposition becomes the body.
  EXPECT_EQ(fields.attachmentCount, 3);
  EXPECT_EQ(fields.body, "the message");
}

TEST(DecompositionHeaderTest, SubjectIsDecodedToWindows1252WhenEveryCharacterMaps) {
  MessageFields fields = Decompose(
      "From: a@b.example\nSubject: =?iso-8859-1?Q?Caf=E9_cr=E8me?= =?utf-8?Q?_=E2=82=AC5?=\n\nx\n");
  // The literal is split because a C++ hex escape takes every following hex digit, so "\x805"
  // would be one escape; the euro sign maps to 0x80 in Windows-1252.
  EXPECT_EQ(fields.subject,
            "Caf\xE9 cr\xE8me \x80"
            "5");
  // A character without a Windows-1252 form keeps the decoded UTF-8 text.
  fields = Decompose("From: a@b.example\nSubject: =?utf-8?B?5pel5pys?= ok\n\nx\n");
  // The two Japanese characters have no Windows-1252 byte, so the whole subject stays UTF-8,
  // including the plain " ok".
  EXPECT_EQ(fields.subject, "\xE6\x97\xA5\xE6\x9C\xAC ok");
}

TEST(DecompositionHeaderTest, AddressListsComeFromTheParserWithoutDisplayNames) {
  const MessageFields fields = Decompose(
      "From: \"Sender, Big\" <big@sender.example>\n"
      "To: One <one@x.example>, two@y.example\n"
      "Cc: Team: c1@z.example, <c2@z.example>;\n"
      "Bcc: hidden@h.example\n"
      "Reply-To: Replies <back@r.example>\n"
      "Date: Tue, 1 Oct 2002 10:00:00 +0000\n"
      "\n"
      "body\n");
  // Display names are dropped and each address ends with ";", including the last.
  EXPECT_EQ(fields.to, "one@x.example;two@y.example;");
  // The group name "Team:" and its closing ";" add no entry; the bracketed address loses its
  // brackets.
  EXPECT_EQ(fields.cc, "c1@z.example;c2@z.example;");
  EXPECT_EQ(fields.bcc, "hidden@h.example;");
  // The comma inside the quoted display name does not split the From address.
  EXPECT_EQ(fields.from, "big@sender.example;");
  EXPECT_EQ(fields.replyTo, "back@r.example;");
  EXPECT_EQ(fields.date, "Tue, 1 Oct 2002 10:00:00 +0000");
}

TEST(DecompositionHeaderTest, FallsBackToHeaderLinesAnywhereInTheMessage) {
  // No To header and a From header that is no address: lines of the body
  // stand in for them.
  const MessageFields fields = Decompose(
      "From: nobody\n"
      "Subject: forwarded\n"
      "\n"
      "---- Forwarded ----\n"
      "To: Someone <someone@y.example>\n"
      "From: origin@x.example\n"
      "Cc: <bad>\n");
  EXPECT_EQ(fields.to, "someone@y.example;");
  EXPECT_EQ(fields.from, "origin@x.example;");
  // "<bad>" yields no address, so Cc stays empty rather than falling back to anything.
  EXPECT_EQ(fields.cc, "");
}

TEST(DecompositionHeaderTest, RelayAddressesOfReceivedLines) {
  const MessageFields fields = Decompose(
      "Received: from mx.example (mx.example [10.0.0.1]) by in.example\r\n"
      "received: FROM relay (192.168.1.2) by mx.example\r\n"
      "From: a@b.example\r\n"
      "\r\n"
      "hi\r\n");
  // The header name matches in any case, and both the bracketed and the parenthesised forms give
  // an address, in the order the lines appear.
  EXPECT_EQ(fields.receivedIps, "10.0.0.1;192.168.1.2;");
  // The sender address is the last entry of the relay list.
  EXPECT_EQ(fields.senderIp, "192.168.1.2");
}

TEST(DecompositionLimitTest, EmptyMessageFails) {
  MessageFields fields;
  EXPECT_FALSE(DecomposeMessage("", "", &fields));
  // Even on failure the length is set, here to 0.
  EXPECT_EQ(fields.length, 0);
}

TEST(DecompositionLimitTest, OverlongSenderFailsTheDecomposition) {
  const MessageFields fields =
      Decompose("From: " + std::string(5000, 's') + "@x.example\nTo: b@c.example\n\nhi\n",
                /*expectOk=*/false);
  // A 5000-byte local part exceeds the per-field limit seen in ChangeListFormat, whose diagnostic
  // becomes the message's.
  EXPECT_EQ(fields.diagnostic, "ChangeListFormat: string is too long");
}

TEST(DecompositionLimitTest, OverlongMessageIsAnalysedUpToTheLimitAndLeftIntact) {
  std::string message = "From: a@b.example\nSubject: big\n\n";
  message += std::string(kMaxMessageLength - message.size() - 5, 'x');
  message += "TAIL-MARK-PAST-THE-LIMIT";
  const std::string original = message;
  const MessageFields fields = Decompose(message);
  EXPECT_EQ(fields.length, static_cast<int32_t>(kMaxMessageLength));
  // The header block is 32 bytes (18 + 13 + 1), so the body is the limit minus 32: the filler of
  // limit minus 37 plus the first 5 tail bytes "TAIL-".
  EXPECT_EQ(fields.body.size(), kMaxMessageLength - 32);
  EXPECT_EQ(fields.body.substr(fields.body.size() - 6), "xTAIL-");
  EXPECT_EQ(fields.subject, "big");
  EXPECT_EQ(message, original);  // the caller's text is not cut
  // The size diagnostic stays unless a later search overwrote it.
  EXPECT_FALSE(fields.diagnostic.empty());
}

TEST(ChangeListFormatTest, KeepsEntriesUpToAnOverlongOne) {
  const struct {
    std::vector<std::string> list;
    bool ok;
    std::string field;
  } cases[] = {
      {{}, true, ""},
      {{"<a@b.c>", "d@e.f"}, true, "a@b.c;d@e.f;"},
      {{"no-check-here"}, true, "no-check-here;"},
      {{"a@b.c", std::string(4096, 'l'), "d@e.f"}, false, "a@b.c;"},
      {{std::string(4095, 'm')}, false, ""},  // no room for its ";"
      {{std::string(4094, 'm')}, true, std::string(4094, 'm') + ";"},
  };
  for (const auto& c : cases) {
    // "stale" checks that the field is always rewritten, even when the result is empty.
    std::string field = "stale";
    std::string diagnostic;
    EXPECT_EQ(ChangeListFormat(c.list, &field, &diagnostic), c.ok);
    EXPECT_EQ(field, c.field);
    // The diagnostic is left empty on success and names ChangeListFormat on failure.
    EXPECT_EQ(diagnostic, c.ok ? "" : "ChangeListFormat: string is too long");
  }
}

TEST(ReadFileTest, ReadsWholeFilesAndTruncatesLongOnes) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/message.eml";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(2500, 'a');
  }
  std::string buffer;
  size_t maxLength = 3000;
  // A return of 1 means the file was read; a file that fits sets maxLength to its size.
  ASSERT_EQ(ReadFile(&buffer, path, &maxLength), 1);
  EXPECT_EQ(maxLength, 2500u);
  EXPECT_EQ(buffer, std::string(2500, 'a'));

  maxLength = 2000;
  ASSERT_EQ(ReadFile(&buffer, path, &maxLength), 1);
  EXPECT_EQ(maxLength, 2000u);  // not updated on a truncated read
  // With a 2000-byte limit the buffer holds 1999 bytes of the 2500.
  EXPECT_EQ(buffer.size(), 1999u);

  maxLength = 3000;
  // A missing file returns 0.
  EXPECT_EQ(ReadFile(&buffer, dir.path() + "/missing.eml", &maxLength), 0);
}

TEST(ReadFileTest, DecomposeMessageReadsTheFileWhenNoTextIsGiven) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/message.eml";
  {
    std::ofstream out(path, std::ios::binary);
    out << "From: a@b.example\nReceived: from x [10.2.3.4]\n\nfrom a file\n";
  }
  MessageFields fields;
  // Null text makes the decomposition read the file at the path.
  ASSERT_TRUE(DecomposeMessage(path, nullptr, &fields));
  // With no MIME structure the body keeps its final newline.
  EXPECT_EQ(fields.body, "from a file\n");
  EXPECT_EQ(fields.receivedIps, "10.2.3.4;");
  // A missing file fails the decomposition.
  EXPECT_FALSE(DecomposeMessage(dir.path() + "/missing.eml", nullptr, &fields));
}

}  // namespace
}  // namespace sigspam
