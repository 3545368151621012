// IsSpamByMime on real messages: a spam message is caught by a definition
// built from its own normalised text, and none of the ham is.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "analysis/message_decomposition.h"
#include "definitions/definition_store.h"
#include "engine/classification.h"
#include "engine/classification_signature.h"
#include "iplist/blocked_ip_list.h"
#include "support/corpus.h"

namespace sigspam {
namespace {

using ::sigspam::testing::CorpusDirectory;
using ::sigspam::testing::CorpusFiles;
using ::sigspam::testing::ReadFileBytes;
using ::sigspam::testing::StripMboxEnvelope;

std::string CorpusMessage(const std::string& relative) {
  return StripMboxEnvelope(ReadFileBytes(CorpusDirectory() + "/" + relative));
}

// The text the matcher sees for a MIME message.
std::string NormalizedMime(const std::string& message) {
  MessageFields fields;
  EXPECT_TRUE(DecomposeMessage("", message.c_str(), &fields));
  int length = 0;
  const char* text = NormalizeForHost(fields.body.c_str(), fields.to.c_str(), fields.cc.c_str(),
                                      fields.from.c_str(), fields.replyTo.c_str(), &length);
  return std::string(text, length);
}

TEST(ClassificationCorpusTest, SpamMatchesItsOwnDefinitionAndHamDoesNot) {
  SIGSPAM_REQUIRE_CORPUS();
  // A multipart/alternative HTML message, a base64 HTML body, an encoded
  // subject with an HTML body, and a plain-text one.
  const std::vector<std::string> spam = {"spam/00024.eml", "spam/00023.eml", "spam/00910.eml",
                                         "spam/00501.eml"};
  const double issuedAt = static_cast<double>(std::time(nullptr) - 60);
  for (size_t i = 0; i < spam.size(); ++i) {
    const std::string signature =
        testing::SignatureFromText(NormalizedMime(CorpusMessage(spam[i])));
    ASSERT_FALSE(signature.empty()) << spam[i];
    ASSERT_EQ(AddDefinition(issuedAt, 100 + static_cast<int>(i), signature, 0, 0, "2002-08-22"), 1);
  }
  for (size_t i = 0; i < spam.size(); ++i) {
    int id = 0;
    EXPECT_EQ(ClassifyMimeMessage(CorpusMessage(spam[i]).c_str(), &id), kSpamByDefinition)
        << spam[i];
    EXPECT_EQ(id, 100 + static_cast<int>(i)) << spam[i];
  }
  int caught = 0;
  for (const std::string& path : CorpusFiles("ham")) {
    int id = -1;
    const int verdict = ClassifyMimeMessage(StripMboxEnvelope(ReadFileBytes(path)).c_str(), &id);
    EXPECT_EQ(verdict, kNotSpam) << path;
    EXPECT_EQ(id, 0) << path;
    caught += verdict != kNotSpam;
  }
  EXPECT_EQ(caught, 0);
}

TEST(ClassificationCorpusTest, BlockedRelayOutranksAMatchingDefinition) {
  SIGSPAM_REQUIRE_CORPUS();
  const std::string message = CorpusMessage("spam/00023.eml");
  ASSERT_EQ(AddDefinition(static_cast<double>(std::time(nullptr) - 60), 7,
                          testing::SignatureFromText(NormalizedMime(message)), 0, 0, "2002-08-22"),
            1);
  int id = 0;
  ASSERT_EQ(ClassifyMimeMessage(message.c_str(), &id), kSpamByDefinition);
  // One of its middle relays, not the last hop.
  BlockedIpRecord record;
  record.id = 3;
  record.address = "94.219.35.7";
  record.listedAt = static_cast<double>(std::time(nullptr) - 60);
  ASSERT_EQ(AddBlockedIP(record), 1);
  EXPECT_EQ(CheckRelayIps(message.c_str()), 1);
  EXPECT_EQ(ClassifyMimeMessage(message.c_str(), &id), kSpamBySender);
  EXPECT_EQ(id, 0);
}

}  // namespace
}  // namespace sigspam
