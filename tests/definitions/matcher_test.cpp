// The matcher over a store: empty text and empty store, first match in ID
// order, the keyword pre-filter (also through keywords found only in
// offsets), the result list and the keyword flags.
#include "definitions/matcher.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "definitions/definition_store.h"

namespace sigspam {
namespace {

constexpr int64_t kNow = 1700000000;

class MatcherTest : public ::testing::Test {
 protected:
  void Add(int id, const std::string& signature) {
    ASSERT_EQ(store_.Add(kNow - 60, id, signature, 0, 0, "2023-11-14", kNow), 1) << signature;
  }
  bool Match(const std::string& text) { return MatchDefinitions(store_, text, 5, &result_, &id_); }
  bool Present(const std::string& keyword) {
    return ThisThreadMatchState().presence.Contains(*store_.keywords().Find(keyword));
  }

  DefinitionStore store_;
  std::string result_ = "stale";
  int id_ = -7;
};

TEST_F(MatcherTest, EmptyTextTouchesOnlyTheResultList) {
  Add(1, "10^@^viagra~|~");
  ASSERT_TRUE(Match("..........viagra"));
  EXPECT_TRUE(Present("viag"));
  id_ = -7;
  EXPECT_FALSE(Match(""));
  EXPECT_EQ(result_, "");
  EXPECT_EQ(id_, -7);
  EXPECT_TRUE(Present("viag"));  // flags not recomputed
}

TEST_F(MatcherTest, EmptyStoreAnswersZero) {
  EXPECT_FALSE(Match("anything"));
  EXPECT_EQ(id_, 0);
  EXPECT_EQ(result_, "");
}

TEST_F(MatcherTest, ReportsOnlyTheLowestMatchingId) {
  Add(30, "10^@^cheap~|~");
  Add(-4, "12^@^eapp~|~");
  Add(20, "10^@^cheapp~|~");
  ASSERT_TRUE(Match("..........cheappills"));
  EXPECT_EQ(id_, -4);
  EXPECT_EQ(result_, "-4,");
  store_.Remove(-4);
  ASSERT_TRUE(Match("..........cheappills"));
  EXPECT_EQ(id_, 20);
  EXPECT_EQ(result_, "20,");
}

TEST_F(MatcherTest, NoMatchClearsTheResultAndAnswersZero) {
  Add(1, "100^@^cheap~|~");
  EXPECT_FALSE(Match("cheap" + std::string(95, '.') + "cheap"));  // first occurrence outside
  EXPECT_EQ(id_, 0);
  EXPECT_EQ(result_, "");
}

TEST_F(MatcherTest, SkipsADefinitionWhoseKeywordIsMissingEvenIfItsFragmentsMatch) {
  Add(1, "10^@^4455abc~|~");  // creates the keyword "4455"
  Add(2, "4455^@^pills~|~");  // linked to "4455" through its offset only
  Add(3, "4460^@^pills~|~");  // also contains "4455"? no: creates "pill"
  std::string text(4456, '.');
  text += "pills";
  ASSERT_TRUE(Match(text));
  EXPECT_FALSE(Present("4455"));
  EXPECT_TRUE(Present("pill"));
  EXPECT_EQ(id_, 3);  // 2 would match but lacks "4455"
  text.replace(0, 4, "4455");
  ASSERT_TRUE(Match(text));
  EXPECT_EQ(id_, 2);
}

TEST_F(MatcherTest, EmptyKeywordIsAlwaysPresent) {
  Add(1, "10^@^~|~20^@^cheap~|~");
  Add(2, "10^@^viagra~|~");
  ASSERT_TRUE(Match("....................cheap"));
  EXPECT_TRUE(Present(""));
  EXPECT_EQ(id_, 1);
  EXPECT_FALSE(Match("zzzz"));
  EXPECT_TRUE(Present(""));
}

TEST_F(MatcherTest, NeverMatchingDefinitionsDoNotDisturbTheOrder) {
  Add(1, "10^@^cheap");             // no terminator
  Add(2, "10^@^cheap~|~pills~|~");  // malformed second segment
  Add(3, "0^@^cheap~|~");           // empty window
  Add(4, "10^@^cheap~|~");
  ASSERT_TRUE(Match("..........cheap pills"));
  EXPECT_EQ(id_, 4);
}

TEST(ProcessWideMatcherTest, MatchesAgainstTheProcessWideStore) {
  const double fresh = static_cast<double>(std::time(nullptr)) - 60;
  ASSERT_EQ(AddDefinition(fresh, 77, "10^@^viagra~|~", 0, 0, "x"), 1);
  std::string result;
  int id = 0;
  ASSERT_TRUE(MatchDefinitions("..........viagra", 5, &result, &id));
  EXPECT_EQ(id, 77);
  EXPECT_EQ(result, "77,");
}

}  // namespace
}  // namespace sigspam
