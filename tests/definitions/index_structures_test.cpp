// The store's lookup structures against brute force: the keyword index
// (which keywords occur in a text, through insertions and removals that
// reshuffle its hash table), the signature filter (never misses a
// signature that holds a 4-byte string) and the definition table (an ID
// map that walks in ascending ID order).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_table.h"
#include "definitions/keyword_index.h"
#include "definitions/keyword_table.h"
#include "definitions/signature_filter.h"

namespace sigspam {
namespace {

// Texts over a small alphabet, so that short keywords collide often.
std::string RandomText(std::mt19937_64& random, size_t size) {
  static const char kAlphabet[] = "abcde1~|^@";
  std::string text;
  for (size_t i = 0; i < size; ++i) text.push_back(kAlphabet[random() % (sizeof(kAlphabet) - 1)]);
  return text;
}

std::vector<std::string> Occurring(const std::set<std::string>& keywords, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& keyword : keywords) {
    if (text.find(keyword) != std::string::npos) found.push_back(keyword);
  }
  return found;
}

TEST(KeywordIndexTest, FindsExactlyTheOccurringKeywordsThroughCreationsAndRemovals) {
  std::mt19937_64 random(7);
  KeywordIndex index;
  std::set<std::string> keywords;
  uint64_t stamp = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string keyword = RandomText(random, random() % 5);  // 0 to 4 bytes
    if (KeywordEntry* entry = index.Find(keyword)) {
      ASSERT_EQ(entry->keyword, keyword);
      ASSERT_TRUE(keywords.count(keyword));
      if (random() % 3 == 0) {
        index.Destroy(entry);
        keywords.erase(keyword);
      }
    } else {
      ASSERT_FALSE(keywords.count(keyword)) << keyword;
      index.Create(keyword);
      keywords.insert(keyword);
    }
    ASSERT_EQ(index.size(), keywords.size());
    if (round % 10 != 0) continue;

    const std::string text = RandomText(random, 1 + random() % 40);
    std::vector<KeywordEntry*> collected;
    index.CollectOccurring(text, ++stamp, &collected);
    std::vector<std::string> names;
    for (const KeywordEntry* entry : collected) names.push_back(entry->keyword);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, Occurring(keywords, text)) << text;

    KeywordPresence presence;
    index.MarkPresent(text, &presence);
    std::vector<std::string> flagged;
    index.ForEach([&](const KeywordEntry& entry) {
      ASSERT_EQ(presence.Contains(entry), text.find(entry.keyword) != std::string::npos)
          << entry.keyword;
      if (presence.Contains(entry)) flagged.push_back(entry.keyword);
    });
    ASSERT_EQ(presence.slots().size(), flagged.size());
  }
}

// Many keywords in and out of a densely filled hash table, so that probe
// runs wrap around the table's end while deletions shift them back.
TEST(KeywordTableTest, FindsEveryKeywordThroughHeavyChurn) {
  std::mt19937_64 random(3);
  std::vector<std::string> universe;
  std::set<std::string> seen;
  while (universe.size() < 3000) {
    std::string keyword;
    for (size_t i = 0, n = 2 + random() % 3; i < n; ++i)
      keyword.push_back(char('a' + random() % 26));
    if (seen.insert(keyword).second) universe.push_back(keyword);
  }
  std::vector<bool> inside(universe.size(), false);
  KeywordTable table;
  auto tagOf = [](size_t k) { return static_cast<uint32_t>(k + 1); };
  for (int step = 0; step < 40000; ++step) {
    const size_t i = random() % universe.size();
    if (inside[i]) {
      table.Erase(universe[i]);
    } else {
      table.Insert(universe[i], tagOf(i));
    }
    inside[i] = !inside[i];
    if (step % 500 != 0) continue;
    for (size_t k = 0; k < universe.size(); ++k) {
      ASSERT_EQ(table.Find(universe[k]), inside[k] ? tagOf(k) : 0u)
          << universe[k] << " at step " << step;
    }
  }
}

TEST(KeywordIndexTest, KeepsCreationOrderAcrossRemovals) {
  KeywordIndex index;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    const std::string keyword = "k" + std::to_string(i);
    index.Create(keyword);
    expected.push_back(keyword);
  }
  // Destroy most of them, which compacts the order table.
  for (int i = 0; i < 200; ++i) {
    if (i % 7 != 3) {
      index.Destroy(index.Find("k" + std::to_string(i)));
      expected.erase(std::find(expected.begin(), expected.end(), "k" + std::to_string(i)));
    }
  }
  index.Create("new");
  expected.push_back("new");
  std::vector<std::string> order;
  index.ForEach([&](const KeywordEntry& entry) { order.push_back(entry.keyword); });
  EXPECT_EQ(order, expected);
}

TEST(SignatureFilterTest, NeverMissesAStoredWindowAndForgetsClearedSlots) {
  std::mt19937_64 random(11);
  SignatureFilter filter;
  std::vector<std::string> signatures(300);
  for (uint32_t slot = 0; slot < signatures.size(); ++slot) {
    signatures[slot] = RandomText(random, random() % 120);
    filter.Insert(slot, signatures[slot]);
  }
  for (uint32_t slot = 0; slot < signatures.size(); slot += 3) {
    filter.Clear(slot);
    signatures[slot].clear();
  }
  for (int query = 0; query < 400; ++query) {
    const std::string gram = RandomText(random, 4);
    std::set<uint32_t> candidates;
    filter.ForEachCandidate(gram, [&](uint32_t slot) { candidates.insert(slot); });
    for (uint32_t slot = 0; slot < signatures.size(); ++slot) {
      if (signatures[slot].find(gram) != std::string::npos) {
        ASSERT_TRUE(candidates.count(slot)) << "slot " << slot << " misses " << gram;
      }
      if (slot % 3 == 0) {
        ASSERT_FALSE(candidates.count(slot)) << "cleared slot " << slot;
      }
    }
  }
  // The very last window of a signature counts too.
  SignatureFilter single;
  single.Insert(5, "xyz~|~");
  std::vector<uint32_t> found;
  single.ForEachCandidate("z~|~", [&](uint32_t slot) { found.push_back(slot); });
  EXPECT_EQ(found, std::vector<uint32_t>{5});
}

// Asking for several grams at once gives, gram by gram, exactly the
// candidates of asking for each alone, in ascending slot order, over
// groups of slots with gaps and cleared slots.
TEST(SignatureFilterTest, CandidatesOfManyGramsAreThoseOfEachAlone) {
  std::mt19937_64 random(29);
  SignatureFilter filter;
  for (uint32_t slot = 0; slot < 700; ++slot) {
    if (slot % 5 == 4) continue;  // never used
    filter.Insert(slot, RandomText(random, random() % 90));
    if (slot % 7 == 0) filter.Clear(slot);
  }
  for (const size_t count : {size_t{1}, size_t{3}, size_t{16}, size_t{64}}) {
    std::vector<std::string> grams;
    for (size_t i = 0; i < count; ++i) grams.push_back(RandomText(random, 4));
    grams.back() = grams.front();  // the same gram twice is asked twice
    const std::vector<std::string_view> views(grams.begin(), grams.end());
    std::vector<std::vector<uint32_t>> each(count);
    uint32_t previous = 0;
    bool first = true;
    filter.ForEachCandidateOfAny(views, [&](uint32_t slot, uint64_t which) {
      ASSERT_TRUE(first || slot > previous) << "slot " << slot << " after " << previous;
      ASSERT_NE(which, 0u) << "slot " << slot;
      first = false;
      previous = slot;
      for (size_t i = 0; i < count; ++i) {
        if ((which >> i) & 1) each[i].push_back(slot);
      }
    });
    for (size_t i = 0; i < count; ++i) {
      std::vector<uint32_t> alone;
      filter.ForEachCandidate(grams[i], [&](uint32_t slot) { alone.push_back(slot); });
      EXPECT_EQ(each[i], alone) << count << " grams, gram " << i << " " << grams[i];
    }
  }
  // More than 64 grams, or one of another size, are not asked for.
  const std::vector<std::string_view> tooMany(65, "abcd");
  const std::vector<std::string_view> misSized = {"abcd", "abc"};
  for (const auto& grams : {tooMany, misSized}) {
    int calls = 0;
    filter.ForEachCandidateOfAny(grams, [&](uint32_t, uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0) << grams.size() << " grams";
  }
}

// IDs from a narrow range (negative ones included) so that insertions
// and removals collide in the ID table, slots get reused and dates are
// shared; every step is checked against a map.
TEST(DefinitionTableTest, KeepsRecordsAndTextsThroughInsertionsAndRemovals) {
  std::mt19937_64 random(11);
  DefinitionTable table;
  std::map<int32_t, std::pair<std::string, std::string>> model;
  for (int step = 0; step < 20000; ++step) {
    const int32_t id = static_cast<int32_t>(random() % 3000) - 1000;
    if (DefinitionRecord* record = table.Find(id)) {
      ASSERT_TRUE(model.count(id));
      table.Erase(record);
      model.erase(id);
    } else {
      ASSERT_FALSE(model.count(id));
      const std::string signature = std::to_string(id) + "^@^" + RandomText(random, random() % 40);
      const std::string date = "2024-01-" + std::to_string(random() % 3);
      DefinitionRecord* added = table.Insert(id, signature, date);
      EXPECT_EQ(added->id, id);
      model[id] = {signature, date};
    }
  }
  ASSERT_EQ(table.size(), model.size());
  auto expected = model.begin();
  table.ForEachInIdOrder([&](const DefinitionRecord& record) {
    ASSERT_NE(expected, model.end());
    EXPECT_EQ(record.id, expected->first);
    EXPECT_EQ(record.signature, expected->second.first);
    EXPECT_EQ(record.dateText(), expected->second.second);
    EXPECT_EQ(table.Find(record.id), &record);
    ++expected;
  });
  EXPECT_EQ(expected, model.end());
}

}  // namespace
}  // namespace sigspam
