// The reply texts as the engine's readers split them.
#include "server/records/reply_text.h"

#include <gtest/gtest.h>

namespace sigspam::server {
namespace {

TEST(RangeReply, NeverLooksLikeAStatusAndNeverCarriesZero) {
  // The engine reads a body of 3 characters or fewer as a status number
  // and a 0 in either place as a failed query.
  const struct {
    int32_t max, min;
    const char* expected;
  } cases[] = {
      {9, 1, "0009,0001"},  {1, 1, "0001,0001"},
      {0, 0, "0001,0001"},  {0, 7, "0001,0007"},
      {12, 1, "12,1"},      {1200, 300, "1200,300"},
      {-5, 3, "0001,0003"}, {2147483647, 2, "2147483647,2"},
  };
  for (const auto& c : cases) {
    const std::string reply = RangeReply(c.max, c.min);
    EXPECT_EQ(reply, c.expected) << c.max << "," << c.min;
    EXPECT_GT(reply.size(), 3u);
  }
}

TEST(RecordText, EveryRecordInTheGrammarTheEngineSplits) {
  std::string text;
  DefinitionRow definition{7, "10^@^cheap~|~40^@^pills~|~", {1, 2, 3, 4}, "2006-01-05"};
  AppendDefinitionRecord(definition, &text);
  EXPECT_EQ(text, "7,10^@^cheap~|~40^@^pills~|~,1,2,3,4,2006-01-05{[]}");
  EXPECT_EQ(DefinitionRecordLength(definition), text.size());

  text.clear();
  AppendBlockedIpRecord({5, "10.1.2.3", "2006-03-01"}, &text);
  AppendRemovalRecord({55, {3, 9}}, &text);
  EXPECT_EQ(text, "5,10.1.2.3,2006-03-01{[]}55,3|9{[]}");

  text.clear();
  OmissionRow omission{1, "a", 2, "b", "c", "unsubscribe here", "e"};
  AppendOmissionRecord(omission, &text);
  EXPECT_EQ(text, "1,a,2,b,c,unsubscribe here,e{[]}");
  EXPECT_EQ(OmissionRecordLength(omission), text.size());
}

TEST(RecordText, ReplyLimitLeavesRoomForTheHeadersWithinTheEngineBuffer) {
  // Base64 of the largest page plus a generous header must stay below the
  // engine's 1,047,552-byte reply buffer and its 1,299,998-character
  // decoding limit.
  const size_t encoded = (kMaxPlainReplyBytes + 2) / 3 * 4;
  EXPECT_LE(encoded, kMaxEncodedBodyBytes);
  EXPECT_LT(encoded + 200, 1047552u);
  EXPECT_LE(encoded, 1299998u);
}

}  // namespace
}  // namespace sigspam::server
