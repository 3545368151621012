// The engine against a failing service: the real sigspam-server behind a
// hop that refuses, stalls, slows, cuts, garbles, rejects or inflates its
// replies, and the server itself stopped, restarted and given a changed
// database. Whatever the service does, the engine must not crash, must go
// on classifying with what it holds, must lose no stored definition or
// blocked IP except by a removal, and must stop when told to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include "base/last_error.h"
#include "robustness/engine_harness.h"
#include "robustness/fault_proxy.h"
#include "update/reply_records.h"

namespace sigspam {
namespace {

using testing::CacheFileIds;
using testing::Classify;
using testing::Eventually;
using testing::Fault;
using testing::FaultName;
using testing::FaultProxy;

// The endpoints the five workers poll (the range queries run at start
// only).
const std::set<std::string> kWorkerEndpoints = {"/nuq/", "/ecu/", "/cid/", "/ump/", "/vvd/"};

// Terminate while a fault is in force: every worker may be in a query that
// waits for its time-out, or in its 2-second retry pause, and the queries
// run one at a time.
constexpr auto kTerminateBound = std::chrono::seconds(30);

struct FaultCase {
  Fault fault;
  // Whether the records still get through (the fault only delays them).
  bool delivers;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << FaultName(c.fault); }

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
  return FaultName(info.param.fault);
}

const FaultCase kFaultCases[] = {
    {Fault::kServerDown, false}, {Fault::kSilent, false},        {Fault::kSlow, true},
    {Fault::kTruncated, false},  {Fault::kGarbageBase64, false}, {Fault::kNotOk, false},
    {Fault::kOversize, false},
};

class ServiceFaultTest : public testing::EngineHarness,
                         public ::testing::WithParamInterface<FaultCase> {
 protected:
  // Starts the server with definition 1 and blocked IP 10.9.0.1, and the
  // proxy in front of it.
  void StartService() {
    AddDefinition(1);
    Admin({"ips", "add", "10.9.0.1", "--date", testing::Today()});
    server_->Start();
    proxy_ = std::make_unique<FaultProxy>(server_->port());
    ConfigureEngine(proxy_->BaseUrl(), 1);
  }

  // Waits until every worker has met the fault at least twice (for a
  // refused connection: logged two failed queries since `logBefore`).
  void WaitForEveryWorkerToMeetTheFault(Fault fault, const std::string& logBefore) {
    if (fault == Fault::kServerDown) {
      ASSERT_TRUE(Eventually([&] {
        const std::string log = Log().substr(logBefore.size());
        for (const char* worker : {"CUpdateDefinitions", "CGetOmissions", "CRemoveDefinitions",
                                   "CUpdateIPs", "CRemoveIPs"}) {
          if (testing::CountOf(log, std::string(worker) + ": Error: Cannot connect to server") <
              2) {
            return false;
          }
        }
        return true;
      }));
    } else {
      ASSERT_TRUE(Eventually([&] { return proxy_->LeastFaultedReplies(kWorkerEndpoints) >= 2; }))
          << "faulted replies: " << proxy_->LeastFaultedReplies(kWorkerEndpoints);
    }
  }

  // What every test ends with: Terminate in bounded time, and both caches
  // rewritten whole with what the engine held.
  void TerminateAndCheckCaches(const std::vector<int32_t>& definitions, size_t blockedIps) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Terminate(), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kTerminateBound);
    EXPECT_EQ(CacheIds("cache1.bin"), definitions);
    EXPECT_EQ(CacheIds("cache2.bin").size(), blockedIps);
  }

  std::vector<int32_t> CacheIds(const char* name) { return CacheFileIds(dir_.File(name)); }

  std::unique_ptr<FaultProxy> proxy_;
};

// The fault strikes a running engine: what it holds keeps classifying,
// nothing new gets in unless the fault only slows the service, and once
// the service is healthy again everything published meanwhile arrives.
TEST_P(ServiceFaultTest, WhileRunningTheEngineKeepsWhatItHasAndCatchesUpAfterwards) {
  const FaultCase& c = GetParam();
  StartService();
  ASSERT_EQ(UpdateDefinitions(1), 1);
  ASSERT_EQ(Classify(1), 1);

  const std::string logBefore = Log();
  proxy_->Set(c.fault);
  AddDefinition(2);
  Admin({"ips", "add", "10.9.0.2", "--date", testing::Today()});
  WaitForEveryWorkerToMeetTheFault(c.fault, logBefore);

  EXPECT_EQ(Classify(1), 1);
  EXPECT_EQ(IsSpamByIP("10.9.0.1"), 1);
  EXPECT_EQ(Classify(testing::MessageBody(3), "10.9.0.1"), -2);
  if (c.delivers) {
    EXPECT_TRUE(Eventually([] { return Classify(2) == 2 && IsSpamByIP("10.9.0.2") == 1; }));
  } else {
    EXPECT_EQ(Classify(2), 0);
    EXPECT_EQ(IsSpamByIP("10.9.0.2"), 0);
    EXPECT_EQ(GetDefinitionCount(), 1);
    EXPECT_EQ(GetIPCount(), 1);
  }

  proxy_->Set(Fault::kNone);
  EXPECT_TRUE(Eventually([] { return Classify(2) == 2 && IsSpamByIP("10.9.0.2") == 1; }));
  EXPECT_EQ(Classify(1), 1);
  // Removals still get through after the fault.
  Admin({"definitions", "remove", "1"});
  EXPECT_TRUE(Eventually([] { return Classify(1) == 0; }));
  TerminateAndCheckCaches({2}, 2);
}

// The fault is still there when the host stops the engine.
TEST_P(ServiceFaultTest, TerminateReturnsWhileTheFaultLasts) {
  const FaultCase& c = GetParam();
  StartService();
  ASSERT_EQ(UpdateDefinitions(1), 1);
  const std::string logBefore = Log();
  proxy_->Set(c.fault);
  WaitForEveryWorkerToMeetTheFault(c.fault, logBefore);
  EXPECT_EQ(Classify(1), 1);
  TerminateAndCheckCaches({1}, 1);
}

// The fault is there from the start: the engine classifies from its cache
// files, and a later start, once the service is healthy, brings the rest.
TEST_P(ServiceFaultTest, AtStartTheEngineClassifiesFromItsCachesAndStartsLater) {
  const FaultCase& c = GetParam();
  WriteCache("cache1.bin", "-1;" + DefinitionRecord(1));
  WriteCache("cache2.bin", "-1;" + BlockedIpRecord(1, "10.9.0.1"));
  StartService();
  AddDefinition(2);
  proxy_->Set(c.fault);

  const auto start = std::chrono::steady_clock::now();
  const int started = UpdateDefinitions(1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kTerminateBound);
  EXPECT_EQ(Classify(1), 1);
  EXPECT_EQ(IsSpamByIP("10.9.0.1"), 1);
  if (c.delivers) {
    EXPECT_EQ(started, 2);  // definition 1 from the cache, 2 from the service
    EXPECT_EQ(Classify(2), 2);
  } else {
    EXPECT_LE(started, 0);
    EXPECT_EQ(Classify(2), 0);
    proxy_->Set(Fault::kNone);
    EXPECT_EQ(UpdateDefinitions(1), 1);
    EXPECT_EQ(Classify(2), 2);
  }
  EXPECT_EQ(Classify(1), 1);
  EXPECT_EQ(IsSpamByIP("10.9.0.1"), 1);
  TerminateAndCheckCaches({1, 2}, 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServiceFaultTest, ::testing::ValuesIn(kFaultCases), CaseName);

using ServiceRestartTest = testing::EngineHarness;

// The server goes away, its data changes while it is down, and it comes
// back on the same port: additions, removals and the new omission list all
// reach the engine, and what was not removed stays.
TEST_F(ServiceRestartTest, ChangesMadeWhileTheServerWasDownArriveWhenItReturns) {
  for (int k : {1, 2, 3}) AddDefinition(k);
  Admin({"ips", "add", "10.9.0.1", "10.9.0.2", "--date", testing::Today()});
  const int port = server_->Start();
  ConfigureEngine(server_->BaseUrl(), 1);
  ASSERT_EQ(UpdateDefinitions(1), 3);

  server_->Stop();
  AddDefinition(4);
  Admin({"definitions", "remove", "2"});
  Admin({"ips", "remove", "10.9.0.1"});
  Admin({"ips", "add", "10.9.0.3", "--date", testing::Today()});
  const std::string omissions = dir_.File("omissions.txt");
  std::ofstream(omissions) << "1,a,0,b,c,order now,e{[]}\n";
  Admin({"omissions", "set", omissions});
  EXPECT_TRUE(Eventually([this] {
    return testing::CountOf(Log(), "CUpdateDefinitions: Will retry in 2 seconds") >= 2;
  }));
  EXPECT_EQ(Classify(2), 2);  // nothing is lost while the server is away

  server_->Start(port);
  EXPECT_TRUE(Eventually([] {
    int definitions = 0, omitted = 0, ips = 0;
    GetStat(&definitions, &omitted, &ips);
    return Classify(4) == 4 && Classify(2) == 0 && IsSpamByIP("10.9.0.1") == 0 &&
           IsSpamByIP("10.9.0.3") == 1 && omitted == 1;
  }));
  EXPECT_EQ(Classify(1), 1);
  EXPECT_EQ(Classify(3), 3);
  EXPECT_EQ(IsSpamByIP("10.9.0.2"), 1);
  EXPECT_EQ(Terminate(), 1);
}

// The server comes back on another database: one restored from an older
// backup, without some of the records the engine already has and with
// others it has never seen. The engine takes the new records and keeps the
// ones no removal names.
TEST_F(ServiceRestartTest, AServerBackOnAnotherDatabaseRemovesNothingByItself) {
  for (int k : {1, 2}) AddDefinition(k);
  Admin({"ips", "add", "10.9.0.1", "--date", testing::Today()});
  const int port = server_->Start();
  ConfigureEngine(server_->BaseUrl(), 1);
  ASSERT_EQ(UpdateDefinitions(1), 2);
  server_->Stop();

  std::unique_ptr<testing::ServerProcess> restored = NewServer("restored.db");
  AddDefinition(1, restored.get());
  AddDefinition(5, restored.get());
  restored->Start(port);
  EXPECT_TRUE(Eventually([] { return Classify(5) == 5; }));
  EXPECT_EQ(Classify(1), 1);
  EXPECT_EQ(Classify(2), 2);
  EXPECT_EQ(IsSpamByIP("10.9.0.1"), 1);
  EXPECT_EQ(Terminate(), 1);
}

}  // namespace
}  // namespace sigspam
