// The engine's MIME decomposer against GMime, the parser it replaced: every
// corpus message must decompose into the very same fields with either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/message_decomposition.h"
#include "analysis/mime/mime_parser.h"
#include "analysis/mime/transfer_decoding.h"
#include "mime_field_differences.h"
#include "reference/gmime_reference.h"
#include "support/corpus.h"

namespace sigspam {
namespace {

using ::sigspam::testing::CorpusFiles;
using ::sigspam::testing::Differences;
using ::sigspam::testing::IsKnownSubjectDifference;
using ::sigspam::testing::ReadFileBytes;
using ::sigspam::testing::StripMboxEnvelope;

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
        // The one difference allowed: GMime's loss of the encoded words
        // after a padded base64 one (see IsKnownSubjectDifference).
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
