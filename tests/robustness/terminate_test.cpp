// Terminate against a service that hangs, with the engine's real network
// time-outs (a connection or lookup may wait 30 seconds, a reply 60
// seconds between bytes). Whatever the service does (accepts and never
// answers, answers one byte every 50 seconds, refuses, resets, or its name
// never resolves), Terminate must end promptly, both cache files must hold
// every record received before it, and no engine thread may be left.
// Host threads classify throughout the stop.
//
// The bound on Terminate is generous for a loaded machine (the engine
// needs far less); without the stop signal it takes minutes, or never
// ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "robustness/stalled_lookup.h"
#include "robustness/stalling_service.h"
#include "sigspam.h"
#include "support/temp_dir.h"
#include "update/engine_setup.h"

namespace sigspam {
namespace {

using testing::Stall;
using testing::StallingService;
using Clock = std::chrono::steady_clock;

constexpr auto kTerminateBound = std::chrono::seconds(10);

// Threads of this process, from the kernel's own count.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

std::vector<int32_t> Ids(int first, int last) {
  std::vector<int32_t> ids;
  for (int id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

std::string Message(int id) {
  return "Limited deal: zqtoken" + std::to_string(id) + "x today only, order now!";
}

// Seconds that `call` took, and whether it returned within `limit` at all.
// A call that does not return is left running on its own thread (the test
// has failed by then), so that the failure is reported, not a hang.
double Timed(std::function<void()> call, std::chrono::seconds limit, bool* returned) {
  const auto start = Clock::now();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([call = std::move(call), done] {
    call();
    done->set_value();
  }).detach();
  *returned = finished.wait_for(limit) == std::future_status::ready;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const Stall kStalls[] = {Stall::kSilent, Stall::kTrickle, Stall::kRefuse, Stall::kReset,
                         Stall::kLookupHangs};

std::string StallCaseName(const ::testing::TestParamInfo<Stall>& info) {
  return testing::StallName(info.param);
}

class TerminateTest : public ::testing::TestWithParam<Stall> {
 protected:
  void SetUp() override {
    threadsBefore_ = ThreadCount();
    service_ = std::make_unique<StallingService>();
    testing::PointEngineAt(*service_, dir_.prefix(), 1);
    SetDebugLevel(1);
  }

  // Waits until the engine's queries meet the stall: a stalled request or
  // lookup seen (a refused connection leaves no trace: a few retry rounds),
  // then time for other workers to queue behind it.
  void WaitUntilStuck(Stall stall) {
    if (stall != Stall::kRefuse) {
      ASSERT_TRUE(
          Eventually([&] { return service_->StalledRequests() > 0; }, std::chrono::seconds(30)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }

  // After Terminate: the service gone and the lookups released, every
  // engine thread must end (an abandoned lookup ends once its lookup does).
  void ExpectNoThreadLeft() {
    service_->Stop();
    testing::StallNameLookups(false);
    EXPECT_TRUE(
        Eventually([&] { return ThreadCount() <= threadsBefore_; }, std::chrono::seconds(10)))
        << ThreadCount() << " threads, " << threadsBefore_ << " before the engine started";
  }

  testing::TempDir dir_;
  std::unique_ptr<StallingService> service_;
  int threadsBefore_ = 0;
};

TEST_P(TerminateTest, EndsPromptlyAndKeepsEveryRecordReceived) {
  const Stall stall = GetParam();
  service_->Add(1, 6);
  ASSERT_EQ(UpdateDefinitions(1), 6);
  // Records that arrive in a later cycle, not only at start.
  service_->Add(7, 9);
  ASSERT_TRUE(Eventually([] { return GetDefinitionCount() == 9 && GetIPCount() == 9; },
                         std::chrono::seconds(30)));

  service_->Set(stall);
  WaitUntilStuck(stall);

  // Host threads classify right through the stop: each call either
  // answers from the store or sees the stopped engine.
  std::atomic<bool> stopHosts{false};
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t) {
    hosts.emplace_back([&, t] {
      for (int round = 0; !stopHosts.load(); ++round) {
        const int id = 1 + (round + t) % 9;
        int matched = -1;
        const int verdict = IsSpam(Message(id).c_str(), "", "", "", "", "", &matched);
        if (verdict != 0 && !(verdict == 1 && matched == id)) ++wrongAnswers;
        const int blocked = IsSpamByIP(StallingService::Address(id).c_str());
        if (blocked != 0 && blocked != 1) ++wrongAnswers;
        int length = 0;
        NormalizeEmail(Message(id).c_str(), "", "", "", "", &length);
        int definitions = 0, omissions = 0, ips = 0;
        GetStat(&definitions, &omissions, &ips);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  bool returned = false;
  const double seconds = Timed([] { Terminate(); }, kTerminateBound * 6, &returned);
  std::printf("Terminate with a service that stalls (%s): %.3f s\n", testing::StallName(stall),
              seconds);
  RecordProperty("terminate_seconds", std::to_string(seconds));
  ASSERT_TRUE(returned) << "Terminate still blocked";
  EXPECT_LT(seconds, std::chrono::duration<double>(kTerminateBound).count());

  stopHosts = true;
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(wrongAnswers.load(), 0);

  EXPECT_EQ(testing::CacheFileIds(dir_.File("cache1.bin")), Ids(1, 9));
  EXPECT_EQ(testing::CacheFileIds(dir_.File("cache2.bin")), Ids(1, 9));
  ExpectNoThreadLeft();
}

INSTANTIATE_TEST_SUITE_P(Stalls, TerminateTest, ::testing::ValuesIn(kStalls), StallCaseName);

// A start against a service that hangs from the first query: a Terminate
// from another host thread ends the start and itself promptly.
class TerminateDuringStartTest : public TerminateTest {};

TEST_P(TerminateDuringStartTest, EndsTheStartFromAnotherThread) {
  const Stall stall = GetParam();
  service_->Add(1, 6);
  service_->Set(stall);
  auto start = std::async(std::launch::async, [] { return UpdateDefinitions(1); });
  WaitUntilStuck(stall);

  bool returned = false;
  const double seconds = Timed([] { Terminate(); }, kTerminateBound * 6, &returned);
  std::printf("Terminate during the start (%s): %.3f s\n", testing::StallName(stall), seconds);
  ASSERT_TRUE(returned) << "Terminate still blocked";
  EXPECT_LT(seconds, std::chrono::duration<double>(kTerminateBound).count());
  ASSERT_EQ(start.wait_for(kTerminateBound), std::future_status::ready);
  EXPECT_LE(start.get(), 0);
  // Nothing starts after Terminate.
  EXPECT_EQ(UpdateDefinitions(1), 0);
  ExpectNoThreadLeft();
}

INSTANTIATE_TEST_SUITE_P(Stalls, TerminateDuringStartTest, ::testing::ValuesIn(kStalls),
                         StallCaseName);

// Without a Terminate, a start against a hanging service still returns by
// itself once the query's own time-out passes: the idle time-out for a
// silent service, the connect time-out for a lookup that never returns.
class HangingStartTest : public TerminateTest {};

TEST_P(HangingStartTest, ReturnsByItselfAfterTheTimeOut) {
  const Stall stall = GetParam();
  service_->Add(1, 6);
  service_->Set(stall);
  bool returned = false;
  int result = 1;
  const double seconds =
      Timed([&] { result = UpdateDefinitions(1); }, std::chrono::seconds(150), &returned);
  std::printf("UpdateDefinitions against a service that stalls (%s): %.3f s\n",
              testing::StallName(stall), seconds);
  ASSERT_TRUE(returned) << "UpdateDefinitions still blocked";
  EXPECT_EQ(result, 0);
  char lastError[1024] = {};
  GetLastErrorDescription(lastError);
  EXPECT_STREQ(lastError, "GetDefMaxIDsFromWeb: Couldn't connect to the web");

  EXPECT_EQ(Terminate(), 1);
  ExpectNoThreadLeft();
}

INSTANTIATE_TEST_SUITE_P(Stalls, HangingStartTest,
                         ::testing::Values(Stall::kSilent, Stall::kLookupHangs), StallCaseName);

}  // namespace
}  // namespace sigspam
