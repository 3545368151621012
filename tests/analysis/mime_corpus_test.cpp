// Decomposition of the real message corpus: every message decomposes
// within the field limits (under ASan in CI: without a read past a buffer),
// and a few hand-picked messages yield what a reader sees in them.
#include <gtest/gtest.h>

#include <string>

#include "analysis/header_search.h"
#include "analysis/message_decomposition.h"
#include "support/corpus.h"

namespace sigspam {
namespace {

using ::sigspam::testing::CorpusDirectory;
using ::sigspam::testing::CorpusFiles;
using ::sigspam::testing::ReadFileBytes;
using ::sigspam::testing::StripMboxEnvelope;

MessageFields DecomposeCorpusFile(const std::string& relative) {
  const std::string message = StripMboxEnvelope(ReadFileBytes(CorpusDirectory() + "/" + relative));
  MessageFields fields;
  EXPECT_TRUE(DecomposeMessage("", message.c_str(), &fields)) << relative;
  return fields;
}

// Every relay entry is an address the lookup accepts, and the sender
// address is the last one.
void ExpectWellFormedRelays(const MessageFields& fields, const std::string& file) {
  std::string_view rest = fields.receivedIps;
  std::string_view last;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    ASSERT_NE(end, std::string_view::npos) << file << ": " << fields.receivedIps;
    last = rest.substr(0, end);
    EXPECT_TRUE(IsIpAddress(last)) << file << ": " << last;
    rest.remove_prefix(end + 1);
  }
  EXPECT_EQ(fields.senderIp, last) << file;
}

TEST(MimeCorpusTest, DecomposesEveryMessageWithinTheFieldLimits) {
  SIGSPAM_REQUIRE_CORPUS();
  int messages = 0;
  int html = 0;
  int withRelays = 0;
  int withFrom = 0;
  for (const char* kind : {"spam", "ham"}) {
    for (const std::string& path : CorpusFiles(kind)) {
      const std::string message = StripMboxEnvelope(ReadFileBytes(path));
      MessageFields fields;
      ASSERT_TRUE(DecomposeMessage("", message.c_str(), &fields)) << path;
      ++messages;
      EXPECT_LE(fields.body.size(), kMaxMessageLength) << path;
      for (const std::string* field : {&fields.to, &fields.cc, &fields.from, &fields.date,
                                       &fields.subject, &fields.replyTo, &fields.bcc}) {
        EXPECT_LE(field->size(), kMaxFieldLength) << path;
      }
      EXPECT_TRUE(fields.contentType[0] == '1' || fields.contentType[0] == '2') << path;
      EXPECT_EQ(fields.length, static_cast<int32_t>(message.size())) << path;
      ExpectWellFormedRelays(fields, path);
      html += fields.contentType[0] == '2';
      withRelays += !fields.receivedIps.empty();
      withFrom += !fields.from.empty();
    }
  }
  EXPECT_EQ(messages, 4396);
  // About a quarter of the corpus is HTML mail; nearly every message has
  // a sender and a Received line with a relay address.
  EXPECT_GT(html, messages / 5);
  EXPECT_GT(withFrom, messages * 95 / 100);
  EXPECT_GT(withRelays, messages * 9 / 10);
}

TEST(MimeCorpusTest, AlternativeMessageGivesItsHtmlPart) {
  SIGSPAM_REQUIRE_CORPUS();
  const MessageFields fields = DecomposeCorpusFile("spam/00024.eml");
  EXPECT_STREQ(fields.contentType, "2");
  EXPECT_EQ(fields.body.rfind("<html>", 0), 0u) << fields.body.substr(0, 80);
  EXPECT_NE(fields.body.find("Save 84% on CE Credits"), std::string::npos);
  EXPECT_EQ(fields.to, "zzzz@spamassassin.taint.org;");
  EXPECT_EQ(fields.from, "iq@insurancemail.net;");
  EXPECT_EQ(fields.subject, "Save 84% on CE Credits");
  EXPECT_EQ(fields.date, "Thu, 22 Aug 2002 19:00:32 -0400");
  // The third relay's address sits on a folded continuation line.
  EXPECT_EQ(fields.receivedIps, "127.0.0.1;127.0.0.1;");
}

TEST(MimeCorpusTest, Base64HtmlBodyAndBracketedRelays) {
  SIGSPAM_REQUIRE_CORPUS();
  const MessageFields fields = DecomposeCorpusFile("spam/00023.eml");
  EXPECT_STREQ(fields.contentType, "2");
  EXPECT_EQ(fields.body.rfind("<html><body>", 0), 0u) << fields.body.substr(0, 80);
  EXPECT_NE(fields.body.find("This message is sent to our subscribers only."), std::string::npos);
  EXPECT_EQ(fields.receivedIps, "127.0.0.1;127.0.0.1;200.178.101.130;94.219.35.7;135.5.185.20;");
  EXPECT_EQ(fields.senderIp, "135.5.185.20");
  EXPECT_EQ(fields.replyTo, "health104580m43@mail.com;");
  EXPECT_EQ(fields.to, "webmaster@efi.ie;");
}

TEST(MimeCorpusTest, EncodedSubjectIsDecoded) {
  SIGSPAM_REQUIRE_CORPUS();
  const MessageFields fields = DecomposeCorpusFile("spam/00910.eml");
  EXPECT_EQ(fields.subject, "Fw: CD Nua do dhamhsa\xED Ch\xE9il\xED");
  EXPECT_EQ(fields.from, "rathcairn@eircom.net;");
  EXPECT_EQ(fields.receivedIps, "213.105.180.140;159.134.184.93;");
}

}  // namespace
}  // namespace sigspam
