// Many host threads against the running update service: eight threads
// call IsSpam, IsSpamByMime, IsSpamByIP, NormalizeEmail and GetStat
// without pause while the five workers take a stream of additions,
// removals, blocked addresses and omission changes from the real server.
// Built with ThreadSanitizer in CI, where any data race fails the run.
//
// At the end Terminate runs while the host threads go on: every call
// either answers as before or sees the stopped engine, never a crash.
//
// Consistency: once a definition (or blocked address) is known to have
// arrived, every classification that starts afterwards finds it, until
// its removal is published; once its removal is known to have arrived, no
// classification finds it again.
//
// SIGSPAM_CONCURRENCY_ROUNDS sets the number of update rounds (default 8).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "robustness/engine_harness.h"

namespace sigspam {
namespace {

using testing::Eventually;
using testing::MessageBody;

constexpr int kHostThreads = 8;
constexpr int kMaxItems = 1000;
// Definitions and blocked addresses added per round.
constexpr int kAddedPerRound = 4;

// What the driver knows about definition k or blocked address k. A host
// thread reads the state before and after its call: only a state that was
// the same both times says what the call must have seen, because the
// driver marks a removal pending before it asks the server for it.
enum ItemState : int {
  kUnknown = 0,         // not yet added, or added but not yet seen to arrive
  kPresent = 1,         // seen to arrive; no removal asked for
  kRemovalPending = 2,  // removal asked for; may or may not have arrived
  kRemoved = 3,         // seen to be gone; never comes back
};

std::string Address(int k) {
  return "10.20." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1);
}

std::string MimeMessage(int k, const std::string& relay) {
  return "Received: from mail.example.org ([" + relay +
         "]) by mx.example.net\r\n"
         "From: sender@example.org\r\nTo: someone@example.net\r\nSubject: offer\r\n\r\n" +
         MessageBody(k) + "\r\n";
}

int Rounds() {
  const char* value = std::getenv("SIGSPAM_CONCURRENCY_ROUNDS");
  const int rounds = value != nullptr ? std::atoi(value) : 0;
  return rounds > 0 ? std::min(rounds, kMaxItems / kAddedPerRound - 1) : 8;
}

class ConcurrencyTest : public testing::EngineHarness {
 protected:
  // Checks one item with each classification call and reports mismatches
  // that the item's state makes certain.
  void HostThread(int seed) {
    std::mt19937 random(seed);
    int mine = 0;
    while (!stop_.load()) {
      // From Terminate on, the stopped engine may answer anything valid.
      const bool checked = !terminating_.load();
      const int highest = nextItem_.load();
      const int k = 1 + static_cast<int>(random() % static_cast<unsigned>(highest));
      const int before = definitionState_[k].load();
      int id = -1;
      const int verdict = IsSpam(MessageBody(k).c_str(), "", "", "", "", "", &id);
      const int mimeVerdict = IsSpamByMime(MimeMessage(k, "192.0.2.1").c_str(), &id);
      const int after = checked && !terminating_.load() ? definitionState_[k].load() : kUnknown;
      if (verdict < 0 || verdict > 2 || mimeVerdict < 0 || mimeVerdict > 2) {
        Mismatch("verdict out of range");
      }
      if (before == after && before == kPresent) {
        if (verdict != 1 || mimeVerdict != 1)
          Mismatch("definition " + std::to_string(k) + " missing");
      } else if (before == after && before == kRemoved) {
        if (verdict != 0 || mimeVerdict != 0) Mismatch("definition " + std::to_string(k) + " back");
      }

      const int ipBefore = ipState_[k].load();
      const int blocked = IsSpamByIP(Address(k).c_str());
      const int relayVerdict = IsSpamByMime(MimeMessage(0, Address(k)).c_str(), &id);
      const int ipAfter = checked && !terminating_.load() ? ipState_[k].load() : kUnknown;
      if (ipBefore == ipAfter && ipBefore == kPresent) {
        if (blocked != 1 || relayVerdict != 2) Mismatch("address " + Address(k) + " not blocked");
      } else if (ipBefore == ipAfter && ipBefore == kRemoved) {
        if (blocked != 0 || relayVerdict == 2) Mismatch("address " + Address(k) + " blocked again");
      }

      int length = -1;
      NormalizeEmail(MessageBody(k).c_str(), "", "", "", "", &length);
      if (checked && !terminating_.load() && length != plainLength_ && length != omittedLength_) {
        Mismatch("normalised length " + std::to_string(length));
      }
      int definitions = -1, omissions = -1, ips = -1;
      GetStat(&definitions, &omissions, &ips);
      if (definitions < 0 || definitions > kMaxItems || omissions < 0 || omissions > 1 || ips < 0 ||
          ips > kMaxItems) {
        Mismatch("statistics out of range");
      }
      ++mine;
    }
    calls_.fetch_add(mine);
  }

  void Mismatch(const std::string& what) {
    if (mismatches_.fetch_add(1) < 10) ADD_FAILURE() << what;
  }

  // Publishes items [first, first + count) on the server with one import
  // each for definitions and addresses.
  void AddItems(int first, int count) {
    std::string definitions;
    std::string addresses;
    for (int k = first; k < first + count; ++k) {
      definitions += DefinitionRecord(k) + "\n";
      addresses += BlockedIpRecord(k, Address(k)) + "\n";
    }
    AdminWithInput({"definitions", "import", "-", "--format", "records"}, definitions);
    AdminWithInput({"ips", "import", "-", "--format", "records"}, addresses);
  }

  void AdminWithInput(const std::vector<std::string>& arguments, const std::string& input) {
    const testing::CommandResult result = server_->Admin(arguments, input);
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> terminating_{false};
  std::atomic<int> nextItem_{1};
  std::atomic<int> definitionState_[kMaxItems + 1] = {};
  std::atomic<int> ipState_[kMaxItems + 1] = {};
  std::atomic<int> mismatches_{0};
  std::atomic<long> calls_{0};
  int plainLength_ = 0;
  int omittedLength_ = 0;
};

TEST_F(ConcurrencyTest, HostThreadsClassifyConsistentlyWhileTheWorkersUpdate) {
  const int rounds = Rounds();
  // The omission toggled below cuts "order now" out of every message.
  NormalizeEmail(MessageBody(1).c_str(), "", "", "", "", &plainLength_);
  omittedLength_ = plainLength_ - static_cast<int>(std::string("ordernow").size());
  const std::string omissionFile = dir_.File("omissions.txt");
  const std::string noOmissionFile = dir_.File("no-omissions.txt");
  std::ofstream(omissionFile) << "1,a,0,b,c,order now,e{[]}\n";
  std::ofstream(noOmissionFile) << "1,a,0,b,c,never in these messages,e{[]}\n";

  AddItems(1, kAddedPerRound);
  server_->Start(0, /*pageSize=*/3);
  ConfigureEngine(server_->BaseUrl(), 1);
  ASSERT_EQ(UpdateDefinitions(1), kAddedPerRound);
  for (int k = 1; k <= kAddedPerRound; ++k) definitionState_[k] = kPresent;
  ASSERT_TRUE(Eventually([] { return GetIPCount() == kAddedPerRound; }));
  for (int k = 1; k <= kAddedPerRound; ++k) ipState_[k] = kPresent;
  nextItem_ = kAddedPerRound;

  std::vector<std::thread> hosts;
  for (int i = 0; i < kHostThreads; ++i) hosts.emplace_back([this, i] { HostThread(100 + i); });

  int next = kAddedPerRound + 1;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    // New definitions and addresses, one earlier item of each removed,
    // and the omission list switched.
    const int first = next;
    next += kAddedPerRound;
    AddItems(first, kAddedPerRound);
    const int removed = 1 + round;
    definitionState_[removed] = kRemovalPending;
    ipState_[removed] = kRemovalPending;
    AdminWithInput({"definitions", "remove", std::to_string(removed)}, "");
    AdminWithInput({"ips", "remove", Address(removed)}, "");
    const bool omit = round % 2 == 0;
    AdminWithInput({"omissions", "set", omit ? omissionFile : noOmissionFile}, "");

    ASSERT_TRUE(Eventually([&] {
      for (int k = first; k < next; ++k) {
        if (testing::Classify(k) != k || IsSpamByIP(Address(k).c_str()) != 1) return false;
      }
      return testing::Classify(removed) == 0 && IsSpamByIP(Address(removed).c_str()) == 0;
    })) << "round "
        << round;
    for (int k = first; k < next; ++k) {
      definitionState_[k] = kPresent;
      ipState_[k] = kPresent;
    }
    definitionState_[removed] = kRemoved;
    ipState_[removed] = kRemoved;
    nextItem_ = next - 1;
    ASSERT_TRUE(Eventually([&] {
      int length = -1;
      NormalizeEmail(MessageBody(1).c_str(), "", "", "", "", &length);
      return length == (omit ? omittedLength_ : plainLength_);
    })) << "round "
        << round;
  }

  EXPECT_EQ(GetDefinitionCount(), next - 1 - rounds);
  terminating_ = true;
  EXPECT_EQ(Terminate(), 1);
  // The host threads go on against the stopped engine for a moment.
  SleepMs(200);
  stop_ = true;
  for (std::thread& host : hosts) host.join();
  EXPECT_GT(calls_.load(), kHostThreads);
  EXPECT_EQ(mismatches_.load(), 0);
}

}  // namespace
}  // namespace sigspam
