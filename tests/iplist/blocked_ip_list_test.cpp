// The blocked IP list: address parsing by the platform's rules, the 30-day
// age limit, the two indexes under additions, removals and age-out, the
// change flag, the MIME relay check and concurrent use under the lock.
// Each test runs in a process of its own, so each starts from an empty
// list.
#include "iplist/blocked_ip_list.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_locks.h"
#include "base/last_error.h"
#include "engine/classification.h"

namespace sigspam {
namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Fills every field so a test sets only the ID, address and listing time; the default date text
// lets Walk results be compared with fixed strings.
BlockedIpRecord Record(int32_t id, const std::string& address, double listedAt,
                       const std::string& dateText = "2002-08-22") {
  BlockedIpRecord record;
  record.id = id;
  record.address = address;
  record.listedAt = listedAt;
  record.dateText = dateText;
  return record;
}

// Listed an hour ago: well inside the 30 days.
int Add(int32_t id, const std::string& address) {
  return AddBlockedIP(Record(id, address, static_cast<double>(Now() - 3600)));
}

// Gathers every listed record as "address|dateText" keyed by ID; the ordered map makes a whole
// walk comparable in one EXPECT_EQ, whatever order the walk visits records in.
std::map<int32_t, std::string> Walk() {
  std::map<int32_t, std::string> seen;
  WalkBlockedIps([&](const BlockedIpRecord& r) { seen[r.id] = r.address + "|" + r.dateText; });
  return seen;
}

TEST(IsSpamByIpTest, RefusesWhatInetAddrRefuses) {
  for (const char* text :
       {"255.255.255.255", "", "abc", "1.2.3.4.5", "256.1.1.1", "1..2.3", (const char*)nullptr}) {
    ClearLastError();
    EXPECT_EQ(CheckSenderIp(text), -1) << (text ? text : "null");
    EXPECT_EQ(LastError(), "CheckIP: The IP string is not valid") << (text ? text : "null");
  }
  ClearLastError();
  EXPECT_EQ(CheckSenderIp("10.0.0.1"), 0);
  EXPECT_TRUE(LastErrorIsEmpty());
}

TEST(IsSpamByIpTest, ShortAndOctalHexFormsMatchTheDottedForm) {
  ASSERT_EQ(Add(7, "10.0.0.1"), 1);
  for (const char* text : {"10.0.0.1", "10.1", "10.0.1", "012.0.0.1", "0x0a.0.0.1", "167772161"}) {
    EXPECT_EQ(CheckSenderIp(text), 1) << text;
  }
  EXPECT_EQ(CheckSenderIp("10.0.0.2"), 0);
  EXPECT_EQ(CheckSenderIp("1.10.0.0"), 0);
}

// 2592000 is 30 × 86400 seconds: a listing time exactly that far back is refused with 0, and one a
// second later is stored with 1.
TEST(AddBlockedIpTest, StoresOnlyRecordsListedWithinThirtyDays) {
  // The boundary is exact to the second: retry until no second ticked over
  // between the two readings around the call.
  int atCutoff = 0;
  int justInside = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int64_t before = Now();
    atCutoff = AddBlockedIP(Record(1, "10.0.0.1", static_cast<double>(before - 2592000)));
    justInside = AddBlockedIP(Record(2, "10.0.0.2", static_cast<double>(before - 2592000 + 1)));
    // Keeps the attempt whose two readings fell in the same second, so the call saw the same now
    // as before and the boundary is tested exactly.
    if (Now() == before) break;
  }
  EXPECT_EQ(atCutoff, 0);
  EXPECT_EQ(justInside, 1);
  EXPECT_EQ(CheckSenderIp("10.0.0.1"), 0);
  EXPECT_EQ(CheckSenderIp("10.0.0.2"), 1);

  ClearLastError();
  EXPECT_EQ(AddBlockedIP(Record(3, "10.0.0.3", -1)), 0);  // undated
  EXPECT_TRUE(LastErrorIsEmpty());                        // refused silently
  // Only record 2 remains: the one at the cutoff and the undated one were refused.
  EXPECT_EQ(BlockedIpCount(), 1);
}

TEST(AddBlockedIpTest, RefusesAnInvalidAddress) {
  // The all-ones address is refused with -1 and a message naming AddBlockedIP; a host name is
  // refused the same way, and nothing reaches either index.
  EXPECT_EQ(AddBlockedIP(Record(5, "255.255.255.255", static_cast<double>(Now()))), -1);
  EXPECT_EQ(LastError(), "AddBlockedIP: The IP string is not valid");
  EXPECT_EQ(AddBlockedIP(Record(6, "mail.example.com", static_cast<double>(Now()))), -1);
  EXPECT_EQ(BlockedIpCount(), 0);
  EXPECT_TRUE(Walk().empty());
}

// A second ID for a listed address reports success and is indexed to it, yet the stored record
// keeps its first ID and date text, and the count stays 1.
TEST(AddBlockedIpTest, SecondRecordForAnAddressKeepsTheFirstButIndexesItsId) {
  ASSERT_EQ(AddBlockedIP(Record(10, "192.0.2.5", static_cast<double>(Now()), "first")), 1);
  EXPECT_EQ(AddBlockedIP(Record(11, "192.0.2.5", static_cast<double>(Now()), "second")), 1);
  EXPECT_EQ(BlockedIpCount(), 1);
  EXPECT_EQ(Walk(), (std::map<int32_t, std::string>{{10, "192.0.2.5|first"}}));

  // The new ID reaches the address; the old ID is then stale.
  EXPECT_EQ(RemoveBlockedIPByID("11"), 1);
  EXPECT_EQ(CheckSenderIp("192.0.2.5"), 0);
  EXPECT_EQ(BlockedIpCount(), 0);
  // ID 10 still points at the address that went with ID 11, so it gives 0 with the "Couldn't find"
  // message, unlike the silent answer for an unknown ID.
  EXPECT_EQ(RemoveBlockedIPByID("10"), 0);
  EXPECT_EQ(LastError(), "RemoveBlockedIPByID: Couldn't find IP in the list");
}

TEST(RemoveBlockedIpByIdTest, ParsesTheIdLikeAtoi) {
  ASSERT_EQ(Add(12, "198.51.100.1"), 1);
  ASSERT_EQ(Add(13, "198.51.100.2"), 1);
  // Each input here reads as ID 0 or is null, and each is refused with the ID message; neither
  // listed record is touched.
  for (const char* text : {"0", "abc", "", "-0", "x12", (const char*)nullptr}) {
    ClearLastError();
    EXPECT_EQ(RemoveBlockedIPByID(text), 0) << (text ? text : "null");
    EXPECT_EQ(LastError(), "RemoveBlockedIPByID: The ID string is not valid")
        << (text ? text : "null");
  }
  EXPECT_EQ(BlockedIpCount(), 2);

  ClearLastError();
  EXPECT_EQ(RemoveBlockedIPByID("99"), 0);  // unknown: no message
  EXPECT_TRUE(LastErrorIsEmpty());

  // As with atoi, text after the digits is ignored, and leading whitespace and a plus sign are
  // skipped.
  EXPECT_EQ(RemoveBlockedIPByID("12abc"), 1);
  EXPECT_EQ(RemoveBlockedIPByID("  +13"), 1);
  EXPECT_EQ(BlockedIpCount(), 0);
  EXPECT_EQ(RemoveBlockedIPByID("12"), 0);  // its ID entry went with it
}

// With cutoff = now - 1000, the records at now - 2000 and exactly at the cutoff age out, while
// cutoff + 1 and now stay: 2 removed, 2 left.
TEST(RemoveOldIpsTest, AgesOutAtOrBeforeTheCutoffAndLeavesIdsStale) {
  const int64_t now = Now();
  const int64_t cutoff = now - 1000;
  ASSERT_EQ(AddBlockedIP(Record(21, "203.0.113.1", static_cast<double>(now - 2000))), 1);
  ASSERT_EQ(AddBlockedIP(Record(22, "203.0.113.2", static_cast<double>(cutoff))), 1);
  ASSERT_EQ(AddBlockedIP(Record(23, "203.0.113.3", static_cast<double>(cutoff + 1))), 1);
  ASSERT_EQ(AddBlockedIP(Record(24, "203.0.113.4", static_cast<double>(now))), 1);

  EXPECT_EQ(RemoveOldIPs(cutoff), 2);
  EXPECT_EQ(BlockedIpCount(), 2);
  EXPECT_EQ(Walk(), (std::map<int32_t, std::string>{{23, "203.0.113.3|2002-08-22"},
                                                    {24, "203.0.113.4|2002-08-22"}}));
  EXPECT_EQ(RemoveOldIPs(cutoff), 0);

  // The aged-out address's ID is still indexed, but its address is gone.
  ClearLastError();
  EXPECT_EQ(RemoveBlockedIPByID("21"), 0);
  EXPECT_EQ(LastError(), "RemoveBlockedIPByID: Couldn't find IP in the list");
  // An aged-out address can be listed again, under a fresh record.
  EXPECT_EQ(Add(25, "203.0.113.1"), 1);
  EXPECT_EQ(CheckSenderIp("203.0.113.1"), 1);
}

TEST(ChangeFlagTest, SetByEveryAdditionAndRemovalOnly) {
  std::atomic<bool>& ipsChanged = BlockedIpsChanged();
  struct Step {
    const char* label;
    std::function<void()> run;
    bool changes;
  };
  const std::vector<Step> steps = {
      {"add", [] { Add(31, "192.0.2.31"); }, true},
      {"same record again", [] { Add(31, "192.0.2.31"); }, false},
      {"new id, same address", [] { Add(32, "192.0.2.31"); }, true},
      {"refused as too old", [] { AddBlockedIP(Record(33, "192.0.2.33", 1000.0)); }, false},
      {"refused address", [] { AddBlockedIP(Record(34, "x", static_cast<double>(Now()))); }, false},
      {"unknown id", [] { RemoveBlockedIPByID("77"); }, false},
      {"age-out (rewrites the cache itself)", [] { RemoveOldIPs(Now() + 10); }, false},
      {"add again", [] { Add(35, "192.0.2.35"); }, true},
      {"remove", [] { RemoveBlockedIPByID("35"); }, true},
  };
  for (const Step& step : steps) {
    // The flag is reset before each step so it shows only that step's effect; the age-out step,
    // whose future cutoff removes every record, still expects it false.
    ipsChanged = false;
    step.run();
    EXPECT_EQ(ipsChanged.load(), step.changes) << step.label;
  }
}

// Relay addresses come from Received lines, in brackets or in parentheses, at the first hop or the
// last; an address in the body with no Received line does not count, and empty or null input
// answers 0.
TEST(IsSpamByMimeIpTest, ChecksEveryRelayAddress) {
  ASSERT_EQ(Add(41, "198.18.0.7"), 1);
  const struct {
    const char* label;
    std::string message;
    int result;
  } cases[] = {
      {"blocked first hop",
       "Received: from a (a [198.18.0.7]) by b\nReceived: from c (c [10.0.0.9]) by d\n"
       "From: x@y.z\n\nhi\n",
       1},
      {"blocked last hop",
       "Received: from c (c [10.0.0.9]) by d\nReceived: from a (198.18.0.7) by b\n"
       "From: x@y.z\n\nhi\n",
       1},
      {"no blocked relay", "Received: from c (c [10.0.0.9]) by d\nFrom: x@y.z\n\nhi\n", 0},
      {"lines without address", "Received: from c by d\nFrom: x@y.z\n\nhi\n", 0},
      {"no received line", "From: x@y.z\n\nhi 198.18.0.7\n", 0},
      {"empty message", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckRelayIps(c.message.c_str()), c.result) << c.label;
  EXPECT_EQ(CheckRelayIps(nullptr), 0);
}

TEST(ConcurrencyTest, LookupsAdditionsRemovalsAndWalksShareTheList) {
  CreateEngineLocks();
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        const int id = t * kPerThread + i + 1;
        const std::string address = "10." + std::to_string(t) + "." + std::to_string(i / 250) +
                                    "." + std::to_string(i % 250);
        ASSERT_EQ(Add(id, address), 1);
        // Every odd i is removed right after it is added, so each writer leaves 1000 records and
        // the two together leave kPerThread.
        if (i % 2 == 1) {
          ASSERT_EQ(RemoveBlockedIPByID(std::to_string(id).c_str()), 1);
        }
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < kPerThread; ++i) {
      CheckSenderIp("10.0.0.0");
      BlockedIpCount();
      if (i % 100 == 0) {
        int walked = 0;
        WalkBlockedIps([&](const BlockedIpRecord&) { ++walked; });
      }
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(BlockedIpCount(), kPerThread);  // half of each thread's additions
  EXPECT_EQ(static_cast<int>(Walk().size()), kPerThread);
  EXPECT_EQ(CheckSenderIp("10.1.7.248"), 1);
  EXPECT_EQ(CheckSenderIp("10.1.7.249"), 0);
}

}  // namespace
}  // namespace sigspam
