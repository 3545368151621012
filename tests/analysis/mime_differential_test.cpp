// The engine's MIME decomposer against GMime, the parser it replaced: every
// corpus message must decompose into the very same fields with either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/message_decomposition.h"
#include "analysis/mime/mime_parser.h"
#include "analysis/mime/transfer_decoding.h"
#include "reference/gmime_reference.h"
#include "support/corpus.h"

namespace sigspam {
namespace {

using ::sigspam::testing::CorpusFiles;
using ::sigspam::testing::ReadFileBytes;
using ::sigspam::testing::StripMboxEnvelope;

std::string Excerpt(const std::string& text) {
  return text.size() <= 300 ? text : text.substr(0, 300) + "...";
}

// The fields that differ, named, with both values.
std::vector<std::string> Differences(const MessageFields& ours, const MessageFields& gmime) {
  std::vector<std::string> differences;
  const auto compare = [&](const char* name, const std::string& a, const std::string& b) {
    if (a != b) {
      differences.push_back(std::string(name) + ":\n    ours:  [" + Excerpt(a) + "]\n    gmime: [" +
                            Excerpt(b) + "]");
    }
  };
  compare("body", ours.body, gmime.body);
  compare("html", ours.html, gmime.html);
  compare("to", ours.to, gmime.to);
  compare("cc", ours.cc, gmime.cc);
  compare("from", ours.from, gmime.from);
  compare("reply-to", ours.replyTo, gmime.replyTo);
  compare("bcc", ours.bcc, gmime.bcc);
  compare("subject", ours.subject, gmime.subject);
  compare("date", ours.date, gmime.date);
  compare("sender ip", ours.senderIp, gmime.senderIp);
  compare("relay ips", ours.receivedIps, gmime.receivedIps);
  compare("content type", ours.contentType, gmime.contentType);
  compare("attachments", std::to_string(ours.attachmentCount),
          std::to_string(gmime.attachmentCount));
  compare("diagnostic", ours.diagnostic, gmime.diagnostic);
  return differences;
}

// GMime loses every encoded word that follows a padded base64 one of the
// same charset in a subject ("=?utf-8?B?YQ==?= =?utf-8?B?Yg==?=" gives "a");
// ours decodes each word on its own and keeps the rest. That is the one
// difference allowed: GMime's subject is then a prefix of ours.
bool IsKnownSubjectDifference(const MessageFields& ours, const MessageFields& gmime,
                              const std::string& message) {
  return ours.subject.size() > gmime.subject.size() &&
         ours.subject.compare(0, gmime.subject.size(), gmime.subject) == 0 &&
         message.find("=?=") != std::string::npos;
}

TEST(MimeDifferentialTest, EveryCorpusMessageDecomposesAsWithGMime) {
  SIGSPAM_REQUIRE_CORPUS();
  int messages = 0;
  int differing = 0;
  int subjectsKept = 0;
  for (const char* kind : {"spam", "ham"}) {
    for (const std::string& path : CorpusFiles(kind)) {
      // As a host passes it, and with the mbox envelope line still in
      // front, which both parsers skip.
      const std::string raw = ReadFileBytes(path);
      for (const std::string& message : {StripMboxEnvelope(raw), raw}) {
        MessageFields ours;
        MessageFields gmime;
        const bool oursOk = ProcessString(message, &ours);
        const bool gmimeOk = ProcessString(message, &gmime, ParseMimeMessageWithGMime);
        ++messages;
        if (IsKnownSubjectDifference(ours, gmime, message)) {
          ++subjectsKept;
          gmime.subject = ours.subject;
        }
        std::vector<std::string> differences = Differences(ours, gmime);
        if (oursOk != gmimeOk) differences.push_back("result");
        if (differences.empty()) continue;
        ++differing;
        std::string report;
        for (const std::string& d : differences) report += "  " + d + "\n";
        ADD_FAILURE() << path << "\n" << report;
      }
    }
  }
  EXPECT_EQ(messages, 2 * 4396);
  EXPECT_EQ(differing, 0);
  // Two ham messages carry such Japanese subjects (each seen twice).
  EXPECT_LE(subjectsKept, 4);
}

// The HTML block of a plain-text message goes through the quoted-printable
// decoder; ours must decode every corpus message's text as GMime's does.
TEST(MimeDifferentialTest, QuotedPrintableDecodingAsWithGMime) {
  SIGSPAM_REQUIRE_CORPUS();
  for (const char* kind : {"spam", "ham"}) {
    for (const std::string& path : CorpusFiles(kind)) {
      const std::string message = ReadFileBytes(path);
      ASSERT_EQ(DecodeQuotedPrintable(message), DecodeQuotedPrintableWithGMime(message)) << path;
    }
  }
}

}  // namespace
}  // namespace sigspam
