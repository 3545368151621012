// The scanner's `normalize` takes a message apart itself (the C interface
// normalises texts given one by one), so its decomposition must agree
// with the one IsSpamByMime runs inside the engine. Held against the
// engine's over a slice of the corpus and a few hand-made messages.
#include "message_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/message_decomposition.h"
#include "analysis/message_fields.h"
#include "support/corpus.h"

namespace sigspam::testing {
namespace {

// Every fourth message of each kind: a spread over the whole corpus.
constexpr size_t kStride = 4;

void ExpectSameAsEngine(const std::string& message, const std::string& label) {
  SCOPED_TRACE(label);
  MessageFields fields;
  fields.Clear();
  const bool engineOk = ProcessString(message, &fields);
  cli::MessageTexts texts;
  std::string reason;
  const bool toolOk = cli::DecomposeMessageTexts(message, &texts, &reason);
  ASSERT_EQ(toolOk, engineOk) << reason;
  if (!engineOk) return;
  EXPECT_EQ(texts.body, fields.body);
  EXPECT_EQ(texts.to, fields.to);
  EXPECT_EQ(texts.cc, fields.cc);
  EXPECT_EQ(texts.from, fields.from);
  EXPECT_EQ(texts.replyTo, fields.replyTo);
}

TEST(MessageTextsTest, AgreesWithTheEngineOnCorpusMessages) {
  SIGSPAM_REQUIRE_CORPUS();
  for (const char* kind : {"spam", "ham"}) {
    const std::vector<std::string> files = CorpusFiles(kind);
    for (size_t i = 0; i < files.size(); i += kStride) {
      ExpectSameAsEngine(StripMboxEnvelope(ReadFileBytes(files[i])), files[i]);
    }
  }
}

TEST(MessageTextsTest, AgreesWithTheEngineOnEdgeCases) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"no headers", "just a line of text\n"},
      {"display names and groups",
       "From: \"A B\" <a@example.org>\nTo: team: x@example.com, y@example.com;\n"
       "Cc: <c@example.net>\nReply-To: r@example.org\n\nbody\n"},
      {"html alternative",
       "From: a@example.org\nContent-Type: multipart/alternative; boundary=b\n\n--b\n"
       "Content-Type: text/plain\n\nplain\n--b\nContent-Type: text/html\n\n"
       "<html><b>bold</b></html>\n--b--\n"},
      {"quoted-printable html in a plain part",
       "From: a@example.org\nContent-Type: text/plain\n\n<html><a href=3D\"x\">l=\r\nink</a></html>\n"},
      {"html block longer than the text part",
       "From: a@example.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
       "Content-Type: text/plain\n\nsee below\n--b\nContent-Type: application/octet-stream\n\n"
       "<HTML><p>buy now, cheap pills, best prices =3D everyone</p></HTML>\n--b--\n"},
      {"latin-1 body", "From: a@example.org\nContent-Type: text/plain; charset=utf-8\n\nd\xc3\xa9j\xc3\xa0\n"},
      {"bad sender", "From: nobody\nTo: a@example.org\n\nhello\n"},
      {"sender too long", "From: " + std::string(5000, 'a') + "@example.org\n\nhello\n"},
      {"NUL inside", std::string("From: a@example.org\n\nbefore\0after\n", 34)},
  };
  for (const auto& [label, message] : cases) ExpectSameAsEngine(message, label);
}

}  // namespace
}  // namespace sigspam::testing
