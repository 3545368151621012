// The reply cache's memory bound.
#include "server/service/page_cache.h"

#include <gtest/gtest.h>

namespace sigspam::server {
namespace {

TEST(PageCache, EveryEntryCountsAgainstTheBudgetEvenAnEmptyOne) {
  // A flood of distinct keys: empty bodies once cost nothing, so the map
  // grew without end.
  const size_t budget = 64 * 1024;
  for (const size_t bodySize : {size_t{0}, size_t{1}, size_t{5000}}) {
    PageCache cache(budget);
    const auto body = std::make_shared<const std::string>(bodySize, 'x');
    for (uint64_t key = 0; key < 100000; ++key) {
      cache.Insert(key, body);
      ASSERT_LE(cache.bytes(), budget) << bodySize;
    }
    EXPECT_LE(cache.entries(), budget / PageCache::ChargeFor(*body)) << bodySize;
    EXPECT_GE(cache.entries(), 1u) << bodySize;
  }
}

TEST(PageCache, KeepsPagesUntilTheBudgetIsSpentAndNeverOneLargerThanIt) {
  PageCache cache(4 * PageCache::ChargeFor(std::string(100, 'a')));
  const auto page = std::make_shared<const std::string>(100, 'a');
  for (uint64_t key = 1; key <= 4; ++key) cache.Insert(key, page);
  for (uint64_t key = 1; key <= 4; ++key) EXPECT_EQ(cache.Find(key), page) << key;
  cache.Insert(1, std::make_shared<const std::string>("other"));  // present: kept as it was
  EXPECT_EQ(cache.Find(1), page);

  cache.Insert(5, page);  // over the budget: starts over with the new page
  EXPECT_EQ(cache.entries(), 1u);
  EXPECT_EQ(cache.Find(5), page);
  EXPECT_EQ(cache.Find(1), nullptr);

  cache.Insert(6, std::make_shared<const std::string>(100000, 'b'));
  EXPECT_EQ(cache.Find(6), nullptr);
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
}  // namespace sigspam::server
