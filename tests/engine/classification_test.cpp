// The classification entry points: the verdicts with definitions in the
// store, the blocked sender short-cut, invalid sender texts, the empty
// store, the result text and the processing times, and concurrent MIME
// calls.
#include "engine/classification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "analysis/message_decomposition.h"
#include "base/engine_locks.h"
#include "base/last_error.h"
#include "definitions/definition_store.h"
#include "engine/classification_signature.h"
#include "engine/processing_times.h"
#include "engine/result_text.h"
#include "iplist/blocked_ip_list.h"
#include "platform/clock.h"

namespace sigspam {
namespace {

// Because ASSERT_EQ sits in a void helper, a failure only returns from the helper; the calling
// test goes on running.
void Block(int32_t id, const char* address) {
  BlockedIpRecord record;
  record.id = id;
  record.address = address;
  record.listedAt = static_cast<double>(std::time(nullptr) - 60);
  ASSERT_EQ(AddBlockedIP(record), 1);
}

// The text the matcher sees for these message texts.
std::string Normalized(const char* body, const char* to = "", const char* from = "") {
  int length = 0;
  // The text is copied at once into a std::string of the given length, since the buffer belongs to
  // the engine.
  const char* text = NormalizeForHost(body, to, "", from, "", &length);
  return std::string(text, length);
}

void Define(int id, const std::string& normalized) {
  // SignatureFromText needs at least 4 * 13 = 52 bytes with unrepeated fragments. An empty result
  // would add a useless definition, so it is asserted here.
  const std::string signature = testing::SignatureFromText(normalized);
  ASSERT_FALSE(signature.empty()) << normalized;
  ASSERT_EQ(AddDefinition(static_cast<double>(std::time(nullptr) - 60), id, signature, 0, 0,
                          "2002-08-22"),
            1);
}

// The body is long enough to yield three 12-byte fragments at distinct positions.
constexpr char kSpamBody[] =
    "<html><body><p>Dear friend, our clinic ships genuine Swiss watches at "
    "wholesale prices. Order now and save 80 percent on every model in our "
    "catalogue!</p><a href=\"http://watches.example/order\">Order here</a></body></html>";

// Only the bracketed relay address varies. The body is fixed, so one definition matches every
// message built here.
std::string MimeFrom(const char* relay) {
  return std::string("Received: from relay.example (relay.example [") + relay +
         "]) by mx.example\nFrom: seller@shop.example\nTo: you@home.example\n"
         "Subject: offer\n\nCheap watches, today only. Genuine Swiss models shipped overnight "
         "from our warehouse at wholesale prices.\n";
}

// ClassifyMessage returns the result list "4711," and sets isSpam. The call that does not match
// resets `id` to 0 even though it held 4711.
TEST(IsSpamTest, MatchingDefinitionAnswersOneWithItsId) {
  Define(4711, Normalized(kSpamBody, "you@home.example", "seller@shop.example"));
  int id = 0;
  EXPECT_EQ(ClassifyWithSender(kSpamBody, "you@home.example", "", "seller@shop.example", "",
                               nullptr, &id),
            kSpamByDefinition);
  EXPECT_EQ(id, 4711);
  int isSpam = 0;
  id = 0;
  EXPECT_STREQ(
      ClassifyMessage(kSpamBody, "you@home.example", "", "seller@shop.example", "", &isSpam, &id),
      "4711,");
  EXPECT_EQ(isSpam, 1);
  // Another text does not match, and leaves no ID behind.
  EXPECT_EQ(ClassifyWithSender("Minutes of Tuesday's meeting are attached.", "", "", "", "",
                               nullptr, &id),
            kNotSpam);
  EXPECT_EQ(id, 0);
}

// 900 is added first, yet 300 is reported: matching goes through the store in ascending ID order.
TEST(IsSpamTest, OfTwoMatchingDefinitionsTheFirstInStoreOrderIsReported) {
  const std::string normalized = Normalized(kSpamBody);
  Define(900, normalized);
  Define(300, normalized);
  int isSpam = 0;
  int id = 0;
  EXPECT_STREQ(ClassifyMessage(kSpamBody, "", "", "", "", &isSpam, &id), "300,");
  EXPECT_EQ(id, 300);
}

TEST(IsSpamTest, BlockedSenderAnswersTwoWithoutAnalysis) {
  Block(5, "192.0.2.9");
  Define(4711, Normalized(kSpamBody));
  int id = 1234;
  ReleaseResultText();
  // `id` starts at 1234 and ends at 0 although definition 4711 would match, because the sender
  // check answers before any matching.
  EXPECT_EQ(ClassifyWithSender(kSpamBody, "", "", "", "", "192.0.2.9", &id), kSpamBySender);
  EXPECT_EQ(id, 0);
  // The short form of the same address is blocked too.
  EXPECT_EQ(ClassifyWithSender("text", "", "", "", "", "192.0.521", &id), kSpamBySender);
}

TEST(IsSpamTest, SenderTextsThatAreNoAddressStillClassify) {
  Block(5, "192.0.2.9");
  const struct {
    const char* label;
    const char* senderIp;
    bool errorSet;
  } cases[] = {
      {"null sender: no lookup", nullptr, false},
      {"not an address", "mail.example.com", true},
      {"all ones", "255.255.255.255", true},
      {"not blocked", "192.0.2.10", false},
  };
  for (const auto& c : cases) {
    ClearLastError();
    int id = 99;
    EXPECT_EQ(ClassifyWithSender("some text", "a@b.c", "", "", "", c.senderIp, &id), kNotSpam)
        << c.label;
    EXPECT_EQ(id, 0) << c.label;
    EXPECT_EQ(LastError(), c.errorSet ? "CheckIP: The IP string is not valid" : "") << c.label;
  }
}

TEST(ClassifyMessageTest, EmptyStoreMatchesNothingAndYieldsAnEmptyResultList) {
  // The starting 7 proves that isSpam is written even when nothing matches.
  int isSpam = 7;
  int id = 0;
  const char* result = ClassifyMessage("hello there", "", "", "", "", &isSpam, &id);
  EXPECT_EQ(isSpam, 0);
  EXPECT_EQ(id, 0);
  EXPECT_STREQ(result, "");
  // Null texts count as empty.
  result = ClassifyMessage(nullptr, nullptr, nullptr, nullptr, nullptr, &isSpam, &id);
  EXPECT_EQ(isSpam, 0);
  EXPECT_STREQ(result, "");
}

TEST(ClassifyMessageTest, TotalTimeIncludesTheWaitForTheDefinitionsLock) {
  // The engine locks must exist before the holder thread takes the definitions lock.
  CreateEngineLocks();
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    EngineLockGuard guard(EngineLockId::kDefinitions);
    locked = true;
    while (!release) SleepMs(1);
  });
  while (!locked) SleepMs(1);
  // This thread blocks on the lock the holder keeps for at least 80 ms.
  std::thread classifier([] {
    int id = 0;
    ClassifyWithSender("waiting text", "", "", "", "", nullptr, &id);
  });
  SleepMs(80);
  release = true;
  holder.join();
  classifier.join();
  const ProcessingTimes& state = LastProcessingTimes();
  // At least the 80 ms wait, less a step of the tick count (up to 16 ms on
  // Windows, whose GetTickCount follows the system timer).
  EXPECT_GE(state.totalTimeMs.load(), 60u);
  // The match time excludes the wait for the lock, so it stays below the total time.
  EXPECT_LT(state.matchTimeMs.load(), state.totalTimeMs.load());
}

TEST(NormalizeEmailTest, ReturnsTheEngineOwnedTextAndLeavesTheTimesAlone) {
  ProcessingTimes& state = LastProcessingTimes();
  state.matchTimeMs = 11;
  state.totalTimeMs = 22;
  int length = -1;
  // The empty inputs give a non-null text whose strlen equals `length`. Neither call touches the
  // processing times set above.
  const char* text = NormalizeForHost("", "", "", "", "", &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, static_cast<int>(std::string(text).size()));
  text = NormalizeForHost(nullptr, nullptr, nullptr, nullptr, nullptr, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(state.matchTimeMs.load(), 11u);
  EXPECT_EQ(state.totalTimeMs.load(), 22u);
}

TEST(IsSpamByMimeTest, BlockedRelayAnswersTwo) {
  Block(8, "198.51.100.77");
  // The body would match, but a blocked relay answers first.
  MessageFields fields;
  ASSERT_TRUE(DecomposeMessage("", MimeFrom("198.51.100.77").c_str(), &fields));
  // The definition is built from the blocked-relay message's fields. The "other relay" message
  // differs only in its Received header, so it matches definition 12.
  Define(12, Normalized(fields.body.c_str(), fields.to.c_str(), fields.from.c_str()));
  const struct {
    const char* label;
    std::string message;
    int verdict;
  } cases[] = {
      {"blocked relay", MimeFrom("198.51.100.77"), kSpamBySender},
      {"other relay", MimeFrom("198.51.100.78"), kSpamByDefinition},
      {"empty message", "", kNotSpam},
  };
  for (const auto& c : cases) {
    int id = 55;
    EXPECT_EQ(ClassifyMimeMessage(c.message.c_str(), &id), c.verdict) << c.label;
    // `id` starts at 55 and must be 0 for the blocked, empty and null cases.
    EXPECT_EQ(id, c.verdict == kSpamByDefinition ? 12 : 0) << c.label;
  }
  int id = 55;
  EXPECT_EQ(ClassifyMimeMessage(nullptr, &id), kNotSpam);
}

TEST(IsSpamByMimeTest, ConcurrentDecompositionsDoNotShareFields) {
  // Each call decomposes into a record of its own: messages decomposed on
  // several threads at once give what they give alone.
  std::vector<std::string> messages;
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) {
    const std::string relay = "10.0.0." + std::to_string(i + 1);
    // Each message gets a distinct relay, body letter and body length (2000 to 8000 bytes), so a
    // record crossed between threads shows up as a mismatch.
    messages.push_back(MimeFrom(relay.c_str()) + std::string(2000 * (i + 1), 'a' + i) + "\n");
    MessageFields fields;
    ASSERT_TRUE(DecomposeMessage("", messages.back().c_str(), &fields));
    // The expected fields are computed on one thread before any concurrency.
    expected.push_back(fields.receivedIps + "|" + fields.body);
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        MessageFields fields;
        DecomposeMessage("", messages[t].c_str(), &fields);
        if (fields.receivedIps + "|" + fields.body != expected[t]) ++mismatches;
        int id = 0;
        // Its verdict is not checked; the call runs only so that classification overlaps the
        // decompositions on the other threads.
        ClassifyMimeMessage(messages[t].c_str(), &id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace sigspam
