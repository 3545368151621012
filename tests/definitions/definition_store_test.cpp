// The definition store: the 30-day cut-off, duplicate IDs, keyword
// creation and linking, removal of definitions and keyword entries, and
// the process-wide operations with their change flag, log line and lock.
#include "definitions/definition_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_locks.h"
#include "base/log.h"
#include "definitions/matcher.h"
#include "sigspam.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

namespace sigspam {
namespace {

constexpr int64_t kNow = 1700000000;
constexpr double kFresh = kNow - 3600;

// keyword -> sorted IDs linked to it, in index order; each entry's count
// must agree with its links.
std::vector<std::pair<std::string, std::vector<int>>> KeywordLinks(const DefinitionStore& store) {
  std::map<const KeywordEntry*, std::vector<int>> idsOf;
  store.ForEach([&](const DefinitionRecord& record) {
    for (const KeywordEntry* entry : store.LinkedKeywords(record))
      idsOf[entry].push_back(record.id);
  });
  std::vector<std::pair<std::string, std::vector<int>>> links;
  store.keywords().ForEach([&](const KeywordEntry& entry) {
    const std::vector<int>& ids = idsOf[&entry];
    EXPECT_EQ(entry.definitionCount, ids.size()) << entry.keyword;
    links.emplace_back(entry.keyword, ids);
  });
  return links;
}

using Links = std::vector<std::pair<std::string, std::vector<int>>>;

class StoreTest : public ::testing::Test {
 protected:
  int Add(int id, const std::string& signature, double issuedAt = kFresh) {
    return store_.Add(issuedAt, id, signature, 7, 8, "2023-11-14", kNow);
  }
  DefinitionStore store_;
};

TEST_F(StoreTest, RefusesUndatedAndThirtyDayOldDefinitions) {
  const struct {
    double issuedAt;
    int added;
  } cases[] = {
      {-1, 0},
      {static_cast<double>(kNow - kDefinitionMaxAgeSeconds), 0},  // at the cut-off
      {static_cast<double>(kNow - kDefinitionMaxAgeSeconds - 1), 0},
      {static_cast<double>(kNow - kDefinitionMaxAgeSeconds + 1), 1},  // one second newer
      {static_cast<double>(kNow + 86400), 1},                         // dated in the future
  };
  int id = 1;
  for (const auto& c : cases) {
    EXPECT_EQ(Add(id, "10^@^viagra~|~", c.issuedAt), c.added) << c.issuedAt;
    EXPECT_EQ(store_.Find(id) != nullptr, c.added == 1);
    ++id;
  }
  EXPECT_EQ(store_.count(), 2);
}

TEST_F(StoreTest, DuplicateIdIsRefusedAndChangesNothing) {
  ASSERT_EQ(Add(5, "10^@^viagra~|~"), 1);
  const Links before = KeywordLinks(store_);
  EXPECT_EQ(store_.Add(kFresh + 5, 5, "20^@^cialis~|~", 1, 2, "other", kNow), 0);
  const DefinitionRecord* record = store_.Find(5);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->signature, "10^@^viagra~|~");
  EXPECT_EQ(record->attribute1, 7);
  EXPECT_EQ(record->dateText(), "2023-11-14");
  EXPECT_EQ(KeywordLinks(store_), before);
  EXPECT_EQ(store_.count(), 1);
}

TEST_F(StoreTest, StoresTheRecordWithItsSignatureLowered) {
  ASSERT_EQ(store_.Add(kFresh, 9, "10^@^ViAGRA\xC4~|~", -3, 44, "2023-11-14 10:00", kNow), 1);
  const DefinitionRecord* record = store_.Find(9);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->signature, "10^@^viagra\xC4~|~");
  EXPECT_EQ(record->issuedAt, kFresh);
  EXPECT_EQ(record->attribute1, -3);
  EXPECT_EQ(record->attribute2, 44);
  EXPECT_EQ(record->attribute3, 0);
  EXPECT_EQ(record->attribute4, 0);
  EXPECT_EQ(record->dateText(), "2023-11-14 10:00");
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {9}}}));
}

TEST_F(StoreTest, SecondDefinitionContainingAKeywordLinksInsteadOfCreating) {
  ASSERT_EQ(Add(1, "10^@^viagra~|~"), 1);
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1}}}));
  // "viag" occurs in the second fragment only; no keyword of its own.
  ASSERT_EQ(Add(2, "30^@^cheap~|~50^@^buyviagra~|~"), 1);
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1, 2}}}));
  // A definition without any known keyword creates one from its first fragment.
  ASSERT_EQ(Add(3, "30^@^cheapest~|~"), 1);
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1, 2}}, {"chea", {2, 3}}}));
  const DefinitionRecord* second = store_.Find(2);
  ASSERT_EQ(store_.LinkedKeywords(*second).size(), 2u);
}

TEST_F(StoreTest, ShortKeywordLinksEveryStoredSignatureContainingIt) {
  ASSERT_EQ(Add(1, "10^@^cabin~|~"), 1);
  ASSERT_EQ(Add(2, "10^@^xyz~|~20^@^slab~|~"), 1);  // creates "xyz"
  ASSERT_EQ(Add(3, "10^@^ab~|~"), 1);               // creates "ab", linked to 1 and 2 too
  EXPECT_EQ(KeywordLinks(store_), (Links{{"cabi", {1}}, {"xyz", {2}}, {"ab", {1, 2, 3}}}));
}

TEST_F(StoreTest, KeywordsMatchOffsetsAndSeparatorsToo) {
  ASSERT_EQ(Add(1, "1234^@^pill~|~"), 1);
  ASSERT_EQ(Add(2, "10^@^123456~|~"), 1);  // creates "1234", which occurs in 1's offset
  ASSERT_EQ(Add(3, "10^@^~|~a~|~"), 1);    // creates the empty keyword: "~|~a" is not needed
  EXPECT_EQ(KeywordLinks(store_), (Links{{"pill", {1}}, {"1234", {1, 2}}, {"", {1, 2, 3}}}));
}

TEST_F(StoreTest, EmptyKeywordLinksEverythingAndStopsKeywordCreation) {
  ASSERT_EQ(Add(1, "10^@^viagra~|~"), 1);
  ASSERT_EQ(Add(2, "10^@^~|~20^@^cheap~|~"), 1);
  ASSERT_EQ(Add(3, "10^@^zzzz~|~"), 1);
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1}}, {"", {1, 2, 3}}}));
}

TEST_F(StoreTest, SignaturesWithoutAFirstSeparatorCreateNoKeyword) {
  ASSERT_EQ(Add(1, "10^@^viagra"), 1);             // no terminator
  ASSERT_EQ(Add(2, "viagra~|~10^@^cheap~|~"), 1);  // first segment without "^@^"
  ASSERT_EQ(Add(3, "~|~10^@^cheap~|~"), 1);        // empty first segment
  EXPECT_TRUE(KeywordLinks(store_).empty());
  EXPECT_EQ(store_.count(), 3);
  // A later keyword still links them when it occurs in them.
  ASSERT_EQ(Add(4, "10^@^cheapest~|~"), 1);
  EXPECT_EQ(KeywordLinks(store_), (Links{{"chea", {2, 3, 4}}}));
}

TEST_F(StoreTest, RemovingDefinitionsRemovesEmptiedKeywordEntries) {
  ASSERT_EQ(Add(1, "10^@^viagra~|~"), 1);
  ASSERT_EQ(Add(2, "10^@^viagra~|~"), 1);
  ASSERT_EQ(Add(3, "10^@^cheap~|~"), 1);
  EXPECT_TRUE(store_.Remove(1));
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {2}}, {"chea", {3}}}));
  EXPECT_TRUE(store_.Remove(2));
  EXPECT_EQ(KeywordLinks(store_), (Links{{"chea", {3}}}));
  EXPECT_FALSE(store_.Remove(2));
  EXPECT_EQ(store_.count(), 1);
  // "viag" comes back as a new entry, at the end of the index.
  ASSERT_EQ(Add(4, "10^@^viagra~|~"), 1);
  EXPECT_EQ(KeywordLinks(store_), (Links{{"chea", {3}}, {"viag", {4}}}));
}

TEST_F(StoreTest, RemoveOlderThanTakesEveryDatedDefinitionAtOrBeforeTheCutoff) {
  for (int id = 1; id <= 6; ++id) {
    ASSERT_EQ(Add(id, "10^@^viagra" + std::to_string(id) + "~|~", kNow - 1000 * id), 1);
  }
  uint32_t unlinkMs = 99999;
  EXPECT_EQ(store_.RemoveOlderThan(kNow - 3000, &unlinkMs), 4);  // IDs 3 to 6
  EXPECT_LT(unlinkMs, 99999u);
  std::vector<int> left;
  store_.ForEach([&](const DefinitionRecord& record) { left.push_back(record.id); });
  EXPECT_EQ(left, (std::vector<int>{1, 2}));
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1, 2}}}));
  EXPECT_EQ(store_.RemoveOlderThan(kNow - 3000), 0);
}

TEST_F(StoreTest, IteratesInAscendingIdOrder) {
  for (int id : {50, -3, 7, 1000, 0}) ASSERT_EQ(Add(id, "10^@^viagra~|~"), 1);
  std::vector<int> ids;
  store_.ForEach([&](const DefinitionRecord& record) { ids.push_back(record.id); });
  EXPECT_EQ(ids, (std::vector<int>{-3, 0, 7, 50, 1000}));
}

TEST_F(StoreTest, UnlinkedAndReleasedDefinitionsStillMatchWithoutKeywordConditions) {
  ASSERT_EQ(Add(1, "10^@^viagra~|~"), 1);
  ASSERT_EQ(Add(2, "10^@^cheap~|~"), 1);
  // Fragments of a gram's length or more are found through the gram index.
  ASSERT_EQ(Add(5, "10^@^loanoffers~|~"), 1);
  ASSERT_EQ(Add(6, "10^@^rolexwatch~|~"), 1);
  const std::string text = "..........cheap...";
  std::string result;
  int id = 0;
  store_.Unlink(2);
  store_.Unlink(6);
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1}}, {"loan", {5}}}));
  EXPECT_TRUE(store_.LinkedKeywords(*store_.Find(2)).empty());
  EXPECT_TRUE(MatchDefinitions(store_, text, 5, &result, &id));
  EXPECT_EQ(id, 2);
  EXPECT_TRUE(MatchDefinitions(store_, "..........cheap.rolexwatch", 5, &result, &id));
  EXPECT_EQ(id, 2);  // both match: the lower ID wins
  EXPECT_TRUE(MatchDefinitions(store_, "...........rolexwatch", 5, &result, &id));
  EXPECT_EQ(id, 6);

  store_.ReleaseKeywords();
  EXPECT_EQ(store_.keywords().size(), 0u);
  EXPECT_EQ(store_.count(), 4);
  EXPECT_TRUE(MatchDefinitions(store_, "..........viagra", 5, &result, &id));
  EXPECT_EQ(id, 1);
  EXPECT_TRUE(MatchDefinitions(store_, "...........loanoffers", 5, &result, &id));
  EXPECT_EQ(id, 5);
  EXPECT_TRUE(MatchDefinitions(store_, ".........xrolexwatch", 5, &result, &id));
  EXPECT_EQ(id, 6);
  // Adding after the release builds a new index over the stored definitions.
  ASSERT_EQ(Add(3, "10^@^viagra~|~"), 1);
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1, 3}}}));
}

// An unlinked definition keeps no link to the keywords it had, but a
// keyword created later links every stored definition containing it, the
// unlinked one included; removing it then lowers only that link's count.
TEST_F(StoreTest, UnlinkedDefinitionGainsOnlyKeywordsCreatedLater) {
  ASSERT_EQ(Add(1, "10^@^viagra~|~"), 1);
  ASSERT_EQ(Add(2, "10^@^cheapviagra~|~"), 1);  // linked to "viag"
  store_.Unlink(2);
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1}}}));
  ASSERT_EQ(Add(3, "10^@^cheapest~|~"), 1);  // creates "chea"
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1}}, {"chea", {2, 3}}}));
  ASSERT_TRUE(store_.Remove(2));
  EXPECT_EQ(KeywordLinks(store_), (Links{{"viag", {1}}, {"chea", {3}}}));
  ASSERT_TRUE(store_.Remove(1));
  EXPECT_EQ(KeywordLinks(store_), (Links{{"chea", {3}}}));
}

// The process-wide operations.

// The gram a definition is listed under decides only how often the matcher
// looks at it; it must move off a gram that many stored fragments share,
// and the definition must still be found wherever it is listed.
// A batch's new keywords reach the definitions stored before it only when
// LinkDeferredKeywords runs (or a removal needs the counts); meanwhile the
// matcher must still skip an older definition that holds one of them.
// Few keywords are looked for through the signature filter, many by a
// scan of every signature: both must end where Add one by one ends.
TEST(DeferredKeywordsTest, BatchKeywordsReachOlderDefinitionsAsAddWould) {
  for (const int created : {3, 100}) {
    SCOPED_TRACE(created);
    std::vector<std::string> older = {"1234^@^base text~|~"};  // creates "base"
    for (int i = 1; i <= created; ++i) {
      char fragment[32];
      std::snprintf(fragment, sizeof(fragment), "0^@^base x%03d tail~|~", i);
      older.push_back(fragment);
    }
    // Each creates its own keyword: "1234" (held in the offset of the
    // first older one), then "x001", "x002", ..., each held by one older.
    std::vector<std::string> newer = {"0^@^1234 abc~|~"};
    for (int i = 1; i < created; ++i) {
      char fragment[32];
      std::snprintf(fragment, sizeof(fragment), "0^@^x%03d stuff~|~", i);
      newer.push_back(fragment);
    }
    auto batchOf = [](const std::vector<std::string>& signatures, int firstId) {
      std::vector<NewDefinition> batch(signatures.size());
      for (size_t i = 0; i < batch.size(); ++i) {
        batch[i].issuedAt = kFresh;
        batch[i].id = firstId + static_cast<int>(i);
        batch[i].signature = signatures[i];
      }
      return batch;
    };
    auto build = [&](DefinitionStore* eager, DefinitionStore* batched) {
      std::vector<uint8_t> added;
      ASSERT_EQ(batched->AddAll(batchOf(older, 1), kNow, &added), older.size());
      ASSERT_EQ(batched->AddAll(batchOf(newer, 1000), kNow, &added), newer.size());
      ASSERT_TRUE(batched->keywordLinksDeferred());
      for (const auto& [signatures, firstId] : {std::pair{&older, 1}, std::pair{&newer, 1000}}) {
        for (size_t i = 0; i < signatures->size(); ++i) {
          ASSERT_EQ(
              eager->Add(kFresh, firstId + static_cast<int>(i), (*signatures)[i], 0, 0, "", kNow),
              1);
        }
      }
    };

    DefinitionStore eager;
    DefinitionStore batched;
    ASSERT_NO_FATAL_FAILURE(build(&eager, &batched));
    const std::string withoutKeyword = std::string(1234, '.') + "base text";
    const std::string withKeyword = "1234" + std::string(1230, '.') + "base text";
    for (const std::string& text : {withoutKeyword, withKeyword}) {
      std::string expectedResult, result;
      int expectedId = -1, id = -1;
      const bool expected = MatchDefinitions(eager, text, 5, &expectedResult, &expectedId);
      EXPECT_EQ(MatchDefinitions(batched, text, 5, &result, &id), expected);
      EXPECT_EQ(id, expectedId);
      EXPECT_EQ(result, expectedResult);
    }
    batched.LinkDeferredKeywords();
    EXPECT_FALSE(batched.keywordLinksDeferred());
    EXPECT_EQ(KeywordLinks(batched), KeywordLinks(eager));
    std::string result;
    int id = 0;
    EXPECT_FALSE(MatchDefinitions(batched, withoutKeyword, 5, &result, &id));
    EXPECT_TRUE(MatchDefinitions(batched, withKeyword, 5, &result, &id));
    EXPECT_EQ(id, 1);

    // A removal while links wait completes them first: the older holder of
    // "x001" leaves, and the keyword keeps its newer one.
    DefinitionStore eagerAgain;
    DefinitionStore batchedAgain;
    ASSERT_NO_FATAL_FAILURE(build(&eagerAgain, &batchedAgain));
    ASSERT_TRUE(eagerAgain.Remove(2));
    ASSERT_TRUE(batchedAgain.Remove(2));
    EXPECT_FALSE(batchedAgain.keywordLinksDeferred());
    EXPECT_EQ(KeywordLinks(batchedAgain), KeywordLinks(eagerAgain));
  }
}

TEST_F(StoreTest, ListedGramMovesOffAGramThatBecomesCommon) {
  auto gramOf = [](std::string_view bytes) {
    uint64_t gram = 0;
    std::memcpy(&gram, bytes.data(), sizeof(gram));
    return gram;
  };
  // Definition 1: a shared part, then a part of its own.
  ASSERT_EQ(Add(1, "20^@^sharedpartuniqueone~|~"), 1);
  const uint64_t first = store_.Find(1)->index.gram;
  ASSERT_TRUE(store_.Find(1)->index.inGrams);
  // Every gram counts 1: the earliest is taken.
  EXPECT_EQ(first, gramOf("sharedpa"));
  // Other definitions hold that gram in fragments of their own.
  for (int id = 2; id <= 9; ++id) {
    ASSERT_EQ(Add(id, "40^@^sharedpa" + std::string(id, 'x') + "~|~"), 1);
  }
  const DefinitionRecord* moved = store_.Find(1);
  ASSERT_TRUE(moved->index.inGrams);
  // A copy: the record packs its index state, so its gram may sit
  // unaligned and a reference to it (as EXPECT_NE takes) is not allowed.
  EXPECT_NE(uint64_t{moved->index.gram}, first);
  const std::string_view rare = "haredpartuniqueone";  // every other gram of its fragment
  bool inOwnPart = false;
  for (size_t i = 0; i + 8 <= rare.size(); ++i) {
    inOwnPart |= moved->index.gram == gramOf(rare.substr(i));
  }
  EXPECT_TRUE(inOwnPart);

  std::string result;
  int id = 0;
  const std::string text = std::string(20, '.') + "sharedpartuniqueone";
  EXPECT_TRUE(MatchDefinitions(store_, text, 5, &result, &id));
  EXPECT_EQ(id, 1);
  // Removing the others leaves it where it is, and still found.
  for (int other = 2; other <= 9; ++other) ASSERT_TRUE(store_.Remove(other));
  EXPECT_TRUE(MatchDefinitions(store_, text, 5, &result, &id));
  EXPECT_EQ(id, 1);
  EXPECT_FALSE(
      MatchDefinitions(store_, std::string(40, '.') + "sharedpartuniqueone", 5, &result, &id));
}

TEST(ProcessWideStoreTest, AddAndRemoveSetTheChangeFlag) {
  std::atomic<bool>& definitionsChanged = DefinitionsChanged();
  const double fresh = static_cast<double>(std::time(nullptr)) - 60;
  EXPECT_EQ(AddDefinition(-1, 1, "10^@^viagra~|~", 0, 0, "x"), 0);
  EXPECT_FALSE(definitionsChanged.load());
  EXPECT_EQ(AddDefinition(fresh, 1, "10^@^viagra~|~", 0, 0, "x"), 1);
  EXPECT_TRUE(definitionsChanged.exchange(false));
  EXPECT_EQ(AddDefinition(fresh, 1, "10^@^viagra~|~", 0, 0, "x"), 0);  // duplicate
  EXPECT_FALSE(definitionsChanged.load());
  EXPECT_EQ(DefinitionCount(), 1);
  EXPECT_NE(FindDefinition(1), nullptr);

  EXPECT_EQ(RemoveDefinitionByID(42), 1);  // absent: still flags a change
  EXPECT_TRUE(definitionsChanged.exchange(false));
  EXPECT_EQ(RemoveDefinitionByID(1), 1);
  EXPECT_TRUE(definitionsChanged.load());
  EXPECT_EQ(DefinitionCount(), 0);
  EXPECT_EQ(FindDefinition(1), nullptr);
}

TEST(ProcessWideStoreTest, AddDefinitionAppliesTheThirtyDayCutoffToTheClock) {
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_EQ(AddDefinition(now - kDefinitionMaxAgeSeconds, 1, "10^@^a~|~", 0, 0, "x"), 0);
  EXPECT_EQ(AddDefinition(now - kDefinitionMaxAgeSeconds + 120, 2, "10^@^a~|~", 0, 0, "x"), 1);
}

TEST(ProcessWideStoreTest, RemoveOldDefinitionsLogsItsUnlinkTimeAndLeavesTheFlag) {
  testing::TempDir dir;
  ASSERT_EQ(::SetOutputDirectory(dir.prefix().c_str()), 1);
  ::SetDebugLevel(1);
  const double now = static_cast<double>(std::time(nullptr));
  ASSERT_EQ(AddDefinition(now - 10000, 1, "10^@^viagra~|~", 0, 0, "x"), 1);
  ASSERT_EQ(AddDefinition(now - 100, 2, "10^@^viagra~|~", 0, 0, "x"), 1);
  DefinitionsChanged().store(false);

  testing::StdoutCapture capture;
  EXPECT_EQ(RemoveOldDefinitions(static_cast<int>(now) - 5000), 1);
  const std::string out = capture.Finish();
  // The figure is the milliseconds spent unlinking, usually 0.
  const std::string prefix = " RemoveOldDefinitions time = ";
  const size_t at = out.find(prefix);
  ASSERT_NE(at, std::string::npos) << out;
  const size_t digits = out.find_first_not_of("0123456789", at + prefix.size());
  EXPECT_GT(digits, at + prefix.size()) << out;
  EXPECT_EQ(out.compare(digits, 2, "\r\n"), 0) << out;
  EXPECT_FALSE(DefinitionsChanged().load());
  EXPECT_EQ(DefinitionCount(), 1);
  EXPECT_NE(FindDefinition(2), nullptr);
}

TEST(ProcessWideStoreTest, ForEachDefinitionWalksInIdOrder) {
  const double fresh = static_cast<double>(std::time(nullptr)) - 60;
  for (int id : {30, 10, 20}) ASSERT_EQ(AddDefinition(fresh, id, "10^@^abcd~|~", 0, 0, "x"), 1);
  std::vector<int> ids;
  ForEachDefinition([&](const DefinitionRecord& record) { ids.push_back(record.id); });
  EXPECT_EQ(ids, (std::vector<int>{10, 20, 30}));
}

TEST(ProcessWideStoreTest, ReleaseKeywordIndexKeepsTheDefinitions) {
  const double fresh = static_cast<double>(std::time(nullptr)) - 60;
  ASSERT_EQ(AddDefinition(fresh, 1, "10^@^viagra~|~", 0, 0, "x"), 1);
  ReleaseKeywordIndex();
  EXPECT_EQ(Definitions().keywords().size(), 0u);
  EXPECT_EQ(DefinitionCount(), 1);
}

// With the engine's locks in use, workers change the store while host
// threads classify; every classification sees a consistent store.
TEST(ProcessWideStoreTest, ConcurrentChangesAndClassificationsUnderTheLock) {
  CreateEngineLocks();
  const double fresh = static_cast<double>(std::time(nullptr)) - 60;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int id = 1; id <= 400; ++id) {
      AddDefinition(fresh, id, "10^@^word" + std::to_string(id % 37) + "~|~", 0, 0, "x");
      if (id % 3 == 0) RemoveDefinitionByID(id - 1);
    }
    RemoveOldDefinitions(static_cast<int>(fresh) + 1);
    done.store(true);
  });
  int matches = 0;
  while (!done.load()) {
    EngineLockGuard guard(EngineLockId::kDefinitions);
    std::string result;
    int id = 0;
    if (MatchDefinitions("..........word5..........", 5, &result, &id)) ++matches;
    (void)DefinitionCount();
  }
  writer.join();
  EXPECT_EQ(DefinitionCount(), 0);
  EXPECT_EQ(Definitions().keywords().size(), 0u);
  DestroyEngineLocks();
}

}  // namespace
}  // namespace sigspam
