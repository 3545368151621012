// Resemblance of normalised texts: exact shingle Jaccard, its MinHash
// estimate, campaign grouping and nearest-text search.
#include "server/admin/text_similarity.h"

#include <gtest/gtest.h>

#include <random>

#include "support/random_words.h"

namespace sigspam::server {
namespace {

using sigspam::testing::RandomWords;

TEST(TextSimilarity, ExactJaccardOfShingles) {
  struct Case {
    const char* a;
    const char* b;
    double jaccard;
  } cases[] = {
      {"", "", 0.0},                              // nothing to compare
      {"abcdefg", "abcdefg", 0.0},                // shorter than one shingle
      {"abcdefgh", "abcdefgh", 1.0},              // one shingle each, the same
      {"abcdefghi", "abcdefgh", 0.5},             // {abcdefgh, bcdefghi} against {abcdefgh}
      {"abcdefghabcdefgh", "abcdefgh", 1.0 / 8},  // repeats count once: 8 distinct shingles
      {"aaaaaaaaaaaa", "bbbbbbbbbbbb", 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(Jaccard(Shingles(c.a), Shingles(c.b)), c.jaccard) << c.a << " / " << c.b;
}

TEST(TextSimilarity, SketchEstimatesTheJaccardIndex) {
  const std::string base = RandomWords(400, 1);
  // Replace the last third: about half the shingles stay shared.
  const std::string variant = base.substr(0, base.size() * 2 / 3) + RandomWords(130, 2);
  const double exact = Jaccard(Shingles(base), Shingles(variant));
  const double estimate =
      EstimatedJaccard(MinHashSketch(Shingles(base)), MinHashSketch(Shingles(variant)));
  EXPECT_NEAR(estimate, exact, 0.15) << exact;
  EXPECT_EQ(EstimatedJaccard(MinHashSketch(Shingles(base)), MinHashSketch(Shingles(base))), 1.0);
  EXPECT_EQ(EstimatedJaccard(MinHashSketch({}), MinHashSketch({})), 0.0);
}

TEST(TextSimilarity, GroupsVariantsAndLeavesUnrelatedTextsAlone) {
  // Two campaigns of three variants (a changed word here and there), two
  // unrelated texts, one empty text.
  std::vector<std::string> texts;
  for (unsigned campaign : {10u, 20u}) {
    const std::string base = RandomWords(300, campaign);
    for (unsigned v = 0; v < 3; ++v) {
      std::string variant = base;
      variant.replace(100 + 200 * v, 8, RandomWords(2, campaign + v + 1));
      texts.push_back(variant);
    }
  }
  texts.push_back(RandomWords(300, 30));
  texts.push_back(RandomWords(300, 31));
  texts.push_back("");
  std::vector<Sketch> sketches;
  for (const std::string& text : texts) sketches.push_back(MinHashSketch(Shingles(text)));
  const std::vector<std::vector<size_t>> groups = GroupAlikeTexts(sketches, 0.3);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(groups[1], (std::vector<size_t>{3, 4, 5}));
}

TEST(TextSimilarity, NearestTextIsTheMostAlikeReference) {
  const std::string a = RandomWords(200, 5), b = RandomWords(200, 6);
  const std::vector<std::vector<uint64_t>> references = {Shingles(a), Shingles(b)};
  const std::string nearB = b.substr(0, b.size() / 2) + RandomWords(100, 7);
  const std::vector<NearestText> nearest =
      NearestTexts({Shingles(nearB), Shingles(RandomWords(200, 8)), Shingles(a)}, references);
  EXPECT_EQ(nearest[0].reference, 1u);
  EXPECT_DOUBLE_EQ(nearest[0].jaccard, Jaccard(Shingles(nearB), references[1]));
  EXPECT_EQ(nearest[1].reference, SIZE_MAX);  // shares no shingle
  EXPECT_EQ(nearest[1].jaccard, 0.0);
  EXPECT_EQ(nearest[2].reference, 0u);
  EXPECT_DOUBLE_EQ(nearest[2].jaccard, 1.0);
}

}  // namespace
}  // namespace sigspam::server
