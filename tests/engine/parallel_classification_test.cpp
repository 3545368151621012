// Classifications side by side: a classification in progress (which holds
// the definitions lock shared) lets others run to their end, while a change
// of the store waits for it; every thread keeps its own result text; and
// many classifications at once give the verdicts they give alone while the
// store changes under them. Meant also for ThreadSanitizer, where a write
// shared between classifications fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_locks.h"
#include "definitions/definition_store.h"
#include "engine/classification.h"
#include "engine/classification_signature.h"
#include "engine/record_counts.h"
#include "engine/result_text.h"

namespace sigspam {
namespace {

// Long enough for any call to end on a loaded machine; reached only when a
// call waits for a lock it can never get.
constexpr auto kNoDeadlock = std::chrono::seconds(60);

double Fresh() { return static_cast<double>(std::time(nullptr) - 60); }

std::string Normalized(const std::string& body) {
  int length = 0;
  const char* text = NormalizeForHost(body.c_str(), "", "", "", "", &length);
  return std::string(text, length);
}

std::string SignatureOf(const std::string& body) {
  return testing::SignatureFromText(Normalized(body));
}

std::string Body(int k) {
  return "Limited offer number " + std::to_string(k) +
         ": genuine replica watches and designer handbags at wholesale prices, shipped "
         "overnight from our warehouse in batch " +
         std::to_string(k * 7919) + ". Reply today to reserve yours.";
}

constexpr char kHamBody[] =
    "Hi Anna, the minutes of Tuesday's planning meeting are attached; please add your "
    "notes on the budget section before Friday so we can circulate them.";

// Per test: the engine's locks in use and an empty store, undone after.
class ParallelClassificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateEngineLocks();
    Clear();
  }
  void TearDown() override {
    Clear();
    DestroyEngineLocks();
  }
  static void Clear() {
    std::vector<int> ids;
    ForEachDefinition([&](const DefinitionRecord& record) { ids.push_back(record.id); });
    for (int id : ids) RemoveDefinitionByID(id);
  }
  static void Define(int id, const std::string& body) {
    const std::string signature = SignatureOf(body);
    ASSERT_FALSE(signature.empty());
    ASSERT_EQ(AddDefinition(Fresh(), id, signature, 0, 0, "2002-08-22"), 1);
  }
  // Verdict, definition ID and result text of one classification.
  static std::string Classify(const std::string& body) {
    int isSpam = -1;
    int id = -1;
    const char* text = ClassifyMessage(body.c_str(), "", "", "", "", &isSpam, &id);
    return std::to_string(isSpam) + "/" + std::to_string(id) + "/" + text;
  }
};

TEST_F(ParallelClassificationTest, ReadersRunToTheirEndWhileAClassificationHoldsTheLock) {
  Define(7, Body(7));
  // This thread stands for a classification in progress: it holds the
  // definitions lock as one does, for the whole test. Every read-only
  // call on other threads must still come to its end.
  EngineLockGuard inProgress(EngineLockId::kDefinitions, LockMode::kShared);
  std::vector<std::future<std::string>> calls;
  for (int t = 0; t < 4; ++t) {
    calls.push_back(std::async(std::launch::async, [t] {
      std::string seen = Classify(Body(7)) + " " + Classify(kHamBody);
      int id = -1;
      const std::string mime = "Subject: offer\r\n\r\n" + Body(7);
      const int verdict = ClassifyMimeMessage(mime.c_str(), &id);
      seen += " mime " + std::to_string(verdict) + "/" + std::to_string(id);
      int length = 0;
      seen += " normalised " +
              std::to_string(NormalizeForHost(kHamBody, "", "", "", "", &length)[0] != '\0');
      int definitions = 0;
      int omissions = -1;
      CountRecords(&definitions, &omissions, nullptr);
      seen += " counts " + std::to_string(definitions) + "," + std::to_string(omissions);
      return seen + " thread " + std::to_string(t);
    }));
  }
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(calls[t].wait_for(kNoDeadlock), std::future_status::ready)
        << "a classification waited for another one";
    EXPECT_EQ(calls[t].get(),
              "1/7/7, 0/0/ mime 1/7 normalised 1 counts 1,0 thread " + std::to_string(t));
  }
}

TEST_F(ParallelClassificationTest, AChangeWaitsForTheClassificationInProgressThenApplies) {
  Define(7, Body(7));
  std::future<int> change;
  {
    EngineLockGuard inProgress(EngineLockId::kDefinitions, LockMode::kShared);
    change = std::async(std::launch::async, [] {
      return AddDefinition(Fresh(), 3, SignatureOf(Body(7)), 0, 0, "2002-08-22");
    });
    // It cannot end while the classification holds the lock: the store
    // must not change under a running match.
    EXPECT_EQ(change.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  }
  ASSERT_EQ(change.wait_for(kNoDeadlock), std::future_status::ready);
  EXPECT_EQ(change.get(), 1);
  EXPECT_EQ(Classify(Body(7)), "1/3/3,");
}

TEST_F(ParallelClassificationTest, EachThreadKeepsItsOwnResultText) {
  Define(7, Body(7));
  Define(8, Body(8));
  // One thread's text must survive another thread's call: the host reads
  // it after its call returns, whatever other threads do meanwhile.
  std::promise<void> firstDone;
  std::promise<void> secondDone;
  std::string firstText;
  std::thread first([&] {
    int isSpam = 0;
    int id = 0;
    const char* text = ClassifyMessage(Body(7).c_str(), "", "", "", "", &isSpam, &id);
    firstDone.set_value();
    secondDone.get_future().wait();
    firstText = text;
  });
  std::thread second([&] {
    firstDone.get_future().wait();
    EXPECT_EQ(Classify(Body(8)), "1/8/8,");
    secondDone.set_value();
  });
  first.join();
  second.join();
  EXPECT_EQ(firstText, "7,");
}

TEST_F(ParallelClassificationTest, ParallelVerdictsStayThoseOfOneThreadWhileTheStoreChanges) {
  constexpr int kStable = 20;  // definitions 1..20 stay; spam body k matches definition k
  for (int k = 1; k <= kStable; ++k) Define(k, Body(k));
  std::vector<std::string> alone;
  for (int k = 1; k <= kStable; ++k) alone.push_back(Classify(Body(k)));
  alone.push_back(Classify(kHamBody));
  ASSERT_EQ(alone.front(), "1/1/1,");
  ASSERT_EQ(alone.back(), "0/0/");

  // Meanwhile definitions with higher IDs come and go: copies of the
  // stable ones (never first in ID order) and unrelated ones.
  std::atomic<bool> done{false};
  std::thread updates([&] {
    for (int round = 0; round < 150; ++round) {
      const int id = 1000 + round;
      AddDefinition(Fresh(), id, SignatureOf(Body(1 + round % kStable)), 0, 0, "2002-08-22");
      AddDefinition(Fresh(), 5000 + round, SignatureOf(Body(100 + round)), 0, 0, "2002-08-22");
      if (round % 2 == 1) RemoveDefinitionByID(id - 1);
      if (round % 3 == 2) RemoveDefinitionByID(5000 + round - 2);
    }
    done = true;
  });
  std::atomic<int> mismatches{0};
  std::atomic<int> calls{0};
  std::vector<std::thread> classifiers;
  for (int t = 0; t < 4; ++t) {
    classifiers.emplace_back([&, t] {
      for (int i = t; !done.load() || i < t + 2 * kStable; ++i) {
        const int k = i % (kStable + 1);
        const std::string got = Classify(k == kStable ? std::string(kHamBody) : Body(k + 1));
        if (got != alone[k]) ++mismatches;
        ++calls;
      }
    });
  }
  updates.join();
  for (std::thread& thread : classifiers) thread.join();
  EXPECT_EQ(mismatches.load(), 0) << "of " << calls.load() << " classifications";
}

}  // namespace
}  // namespace sigspam
