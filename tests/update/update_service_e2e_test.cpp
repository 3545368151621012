// The update service against the real definitions server: sigspam-server
// runs on a free loopback port with a fresh SQLite database, and its admin
// commands publish what the engine must pick up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_locks.h"
#include "base/last_error.h"
#include "platform/clock.h"
#include "sigspam.h"
#include "storage/cache_file.h"
#include "support/corpus.h"
#include "support/temp_dir.h"
#include "support/today.h"
#include "update/engine_setup.h"
#include "update/reply_records.h"
#include "update/server_process.h"
#include "update/service_config.h"
#include "update/update_state.h"
#include "update/update_worker.h"

namespace sigspam {
namespace {

using sigspam::testing::CacheFileIds;
using sigspam::testing::PointEngineAtService;
using sigspam::testing::ReadFileBytes;
using sigspam::testing::ServerProcess;
using sigspam::testing::TempDir;
using sigspam::testing::Today;

// Registered with the server in SetUp, so only this key is accepted.
constexpr char kKey[] = "e2e-service-key";
constexpr char kSpamBody[] = "Buy cheap viagra now, best prices";
// Matches the normalised kSpamBody ("buycheapviagranowbestprices").
constexpr char kSpamSignature[] = "8^@^viagra~|~";

// Polls `condition` every 50 ms for up to `seconds`.
bool Eventually(const std::function<bool()>& condition, int seconds = 20) {
  // One last check after the deadline, so a condition that becomes true at the very end still
  // counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    SleepMs(50);
  }
  return condition();
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  // The search goes on one character past each match, so overlapping matches are counted too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

int Classify(const char* body) {
  int id = 0;
  // A verdict of 1 becomes the matched definition ID (for example 7). Any other verdict is
  // negated, so 0 stays 0 and no other verdict can look like an ID.
  const int verdict = IsSpam(body, "", "", "", "", "", &id);
  return verdict == 1 ? id : -verdict;
}

class UpdateServiceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SIGSPAM_SERVER_BINARY
    // Each test gets a fresh temporary directory and database, since the fixture is built anew per
    // test. The key is added before any server starts.
    GTEST_SKIP() << "sigspam-server is not part of this build";
#else
    server_ = std::make_unique<ServerProcess>(SIGSPAM_SERVER_BINARY, dir_.File("service.db"));
    ASSERT_EQ(Admin({"keys", "add", "e2e"}, std::string(kKey) + "\n"), 0);
#endif
  }

  int Admin(const std::vector<std::string>& arguments, const std::string& input = "") {
    // A non-zero exit fails the test, and the code is returned so SetUp can ASSERT on it.
    const testing::CommandResult result = server_->Admin(arguments, input);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.exitCode;
  }

  void AddDefinition(int id, const std::string& signature) {
    // Dated today.
    Admin({"definitions", "add", signature, "--id", std::to_string(id), "--date", Today()});
  }

  // Points the engine at the running server, logging into the test's
  // directory, with all five intervals set to `interval` seconds.
  void ConfigureEngine(int interval, const char* key = kKey) {
    PointEngineAtService(server_->BaseUrl(), key, dir_.prefix(), interval);
  }

  // The engine writes its log to this file in the output directory.
  std::string Log() const { return ReadFileBytes(dir_.File("virevi.txt")); }

  // The record IDs of a cache file's body.
  std::vector<int32_t> CacheIds(const char* name) { return CacheFileIds(dir_.File(name)); }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(UpdateServiceEndToEnd, ThreadedStartReturnsAfterTheFirstCycleWithItsRecordCount) {
  AddDefinition(1, kSpamSignature);
  AddDefinition(2, "1^@^unrelatedfragment~|~");
  AddDefinition(3, "4^@^otherthing~|~");
  Admin({"ips", "add", "10.1.1.1", "10.1.1.2"});
  server_->Start();
  ConfigureEngine(3600);

  // The threaded start returns the number of definitions received in the first cycle; a second
  // call while running returns 0.
  EXPECT_EQ(UpdateDefinitions(1), 3);
  // Both download workers have finished their first cycle.
  EXPECT_EQ(GetDefinitionCount(), 3);
  EXPECT_EQ(GetIPCount(), 2);
  EXPECT_EQ(Classify(kSpamBody), 1);
  EXPECT_EQ(IsSpamByIP("10.1.1.2"), 1);
  EXPECT_EQ(UpdateDefinitions(1), 0);  // already running
  const std::string log = Log();
  EXPECT_NE(log.find("CUpdateDefinitions: Querying the web with record ID: 0"), std::string::npos);
  EXPECT_NE(log.find("CUpdateDefinitions: ***Total Received definitions : 3"), std::string::npos);
  EXPECT_NE(log.find("CUpdateIPs: *** Total received blocked IPs : 2 ***"), std::string::npos);
  SleepMs(300);  // past the workers' 50 ms pause, into their waits
  // Terminate stops all five workers, and each writes both the stop and the join line once.
  EXPECT_EQ(Terminate(), 1);
  // Each worker was in its wait: the stop wakes it.
  EXPECT_EQ(CountOf(Log(), "Get the signal, stop the thread"), 5);
  EXPECT_EQ(CountOf(Log(), "After pthread_join"), 5);
}

TEST_F(UpdateServiceEndToEnd, ChangesPublishedWhileRunningArriveAndTerminateRewritesTheCaches) {
  AddDefinition(1, "1^@^unrelatedfragment~|~");
  AddDefinition(2, "1^@^secondfragment~|~");
  Admin({"ips", "add", "10.2.2.1"});
  server_->Start();
  // One-second intervals, so the workers pick up the published changes well within the 20-second
  // polls.
  ConfigureEngine(1);
  ASSERT_EQ(UpdateDefinitions(1), 2);
  ASSERT_EQ(Classify(kSpamBody), 0);

  AddDefinition(7, kSpamSignature);
  Admin({"ips", "add", "10.2.2.9"});
  const std::string omissions = dir_.File("omissions.txt");
  // Two omission records, each ended by the "{[]}" record terminator.
  std::ofstream(omissions) << "1,a,0,b,c,best prices,e{[]}\n2,a,0,b,c,click here,e{[]}\n";
  Admin({"omissions", "set", omissions});
  EXPECT_TRUE(Eventually([] { return Classify(kSpamBody) == 7; }));
  EXPECT_TRUE(Eventually([] { return IsSpamByIP("10.2.2.9") == 1; }));
  EXPECT_TRUE(Eventually([] {
    int definitions = 0, omitted = 0, ips = 0;
    GetStat(&definitions, &omitted, &ips);
    return omitted == 2;
  }));

  Admin({"definitions", "remove", "1"});
  Admin({"ips", "remove", "10.2.2.1"});
  EXPECT_TRUE(Eventually([] { return GetDefinitionCount() == 2; }));
  EXPECT_TRUE(Eventually([] { return IsSpamByIP("10.2.2.1") == 0; }));

  // The stops rewrite both files with what is in memory now.
  std::filesystem::remove(dir_.File("cache1.bin"));
  std::filesystem::remove(dir_.File("cache2.bin"));
  EXPECT_EQ(Terminate(), 1);
  // Definition 1 was removed, leaving 2 and 7. The IP cache holds only 10.2.2.9.
  EXPECT_EQ(CacheIds("cache1.bin"), (std::vector<int32_t>{2, 7}));
  EXPECT_EQ(CacheIds("cache2.bin").size(), 1u);
  const std::string log = Log();
  EXPECT_NE(log.find("CUpdateDefinitions: ----------Exit Thread----------"), std::string::npos);
  EXPECT_NE(log.find("CUpdateIPs: ----------Exit of definitions update thread----------"),
            std::string::npos);
}

// Runs in a process of its own, started by the test below with the cache
// directory and the (stopped) server's address in the environment.
TEST(UpdateServiceColdStartChild, LoadsTheCachesAndClassifiesWithTheServerStopped) {
  const char* directory = std::getenv("SIGSPAM_E2E_CACHE_DIR");
  const char* base = std::getenv("SIGSPAM_E2E_BASE_URL");
  // Skipped in a normal run; the parent test below sets both variables.
  if (directory == nullptr || base == nullptr) GTEST_SKIP() << "started by the parent test only";
  std::string urls[kUrlTemplateCount];
  for (int i = 0; i < kUrlTemplateCount; ++i) urls[i] = std::string(base) + DefaultUrlPath(i);
  ::SetKey(kKey);
  ASSERT_EQ(
      ::SetURLs(urls[0].c_str(), urls[1].c_str(), urls[2].c_str(), urls[3].c_str(), urls[4].c_str(),
                urls[kBlockedIpRangeUrl].c_str(), urls[kDefinitionRangeUrl].c_str()),
      1);
  ASSERT_EQ(SetOutputDirectory(directory), 1);
  // The range query cannot connect, so the start returns 0, yet the counts and verdicts come from
  // the cache files the parent wrote.
  EXPECT_EQ(UpdateDefinitions(1), 0);
  EXPECT_EQ(LastError(), "GetDefMaxIDsFromWeb: Couldn't connect to the web");
  EXPECT_EQ(GetDefinitionCount(), 3);
  EXPECT_EQ(GetIPCount(), 2);
  EXPECT_EQ(Classify(kSpamBody), 1);
  EXPECT_EQ(IsSpamByIP("10.3.3.2"), 1);
  EXPECT_EQ(Terminate(), 1);
}

TEST_F(UpdateServiceEndToEnd, ANewProcessClassifiesFromTheCachesWithTheServerStopped) {
  AddDefinition(1, kSpamSignature);
  AddDefinition(2, "1^@^unrelatedfragment~|~");
  AddDefinition(3, "4^@^otherthing~|~");
  Admin({"ips", "add", "10.3.3.1", "10.3.3.2"});
  server_->Start();
  ConfigureEngine(3600);
  ASSERT_EQ(UpdateDefinitions(1), 3);
  ASSERT_EQ(Terminate(), 1);
  server_->Stop();

  // Runs this same test binary, filtered to the child test, with its output kept for the failure
  // message.
  const std::string command =
      "SIGSPAM_E2E_CACHE_DIR='" + dir_.prefix() + "' SIGSPAM_E2E_BASE_URL='" + server_->BaseUrl() +
      "' " + std::filesystem::read_symlink("/proc/self/exe").string() +
      " --gtest_filter=UpdateServiceColdStartChild.* > '" + dir_.File("child.txt") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(dir_.File("child.txt"));
  // Exit code 0 alone would also pass a skipped child, so the output must show one test passed.
  EXPECT_NE(ReadFileBytes(dir_.File("child.txt")).find("[  PASSED  ] 1 test"), std::string::npos);
}

TEST_F(UpdateServiceEndToEnd, PagesUntilTheServiceHasNoMore) {
  for (int id = 1; id <= 10; ++id) AddDefinition(id, "1^@^fragment" + std::to_string(id) + "~|~");
  // With three records per page, queries start at 0, 3, 6, 9 and 10. Each starts after the last ID
  // of the page before, and the query from 10 finds no more.
  server_->Start(0, /*pageSize=*/3);
  ConfigureEngine(3600);
  EXPECT_EQ(UpdateDefinitions(1), 10);
  EXPECT_EQ(GetDefinitionCount(), 10);
  const std::string log = Log();
  for (int id : {0, 3, 6, 9, 10}) {
    // The "\r\n" keeps "1" from matching "10", so each start ID must appear exactly once.
    EXPECT_EQ(CountOf(log, "CUpdateDefinitions: Querying the web with record ID: " +
                               std::to_string(id) + "\r\n"),
              1)
        << id;
  }
  Terminate();
}

TEST_F(UpdateServiceEndToEnd, WrongKeyStartsNoWorker) {
  AddDefinition(1, kSpamSignature);
  server_->Start();
  ConfigureEngine(3600, "not-the-key");
  // The range query gets the key status reply. The definitions worker is set up but no thread is
  // made, and the other three listed workers are never created.
  EXPECT_LE(UpdateDefinitions(1), 0);
  EXPECT_EQ(LastError(), "GetDefMaxIDsFromWeb: Possibly invalid key");
  const UpdateState& state = UpdateServiceState();
  ASSERT_NE(state.workers[kDefinitionsWorker], nullptr);
  EXPECT_FALSE(state.workers[kDefinitionsWorker]->threadCreated);
  EXPECT_STREQ(state.workers[kDefinitionsWorker]->errorText, "Couldn't get Max/Min");
  for (int index : {kOmissionsWorker, kRemoveDefinitionsWorker, kRemoveBlockedIpsWorker}) {
    EXPECT_EQ(state.workers[index], nullptr) << index;
  }
  EXPECT_EQ(GetDefinitionCount(), 0);
  EXPECT_EQ(Terminate(), 1);
}

TEST_F(UpdateServiceEndToEnd, StoppedServerIsRetriedEveryTwoSecondsUntilItReturns) {
  AddDefinition(1, "1^@^unrelatedfragment~|~");
  const int port = server_->Start();
  ConfigureEngine(1);
  ASSERT_EQ(UpdateDefinitions(1), 1);
  // The log texts differ between workers ("seconds" against "second"), so each worker's message is
  // matched as it is written.
  server_->Stop();
  EXPECT_TRUE(Eventually([&] {
    const std::string log = Log();
    return CountOf(log, "CUpdateDefinitions: Will retry in 2 seconds") >= 2 &&
           CountOf(log, "CRemoveDefinitions: Will retry in 2 second\r\n") >= 2 &&
           CountOf(log, "CGetOmissions: Will retry in 2 second\r\n") >= 2;
  }));
  EXPECT_NE(Log().find("CUpdateIPs: Error: Cannot connect to server"), std::string::npos);

  AddDefinition(2, kSpamSignature);
  // The same port as before, because the engine's URLs still hold it.
  server_->Start(port);
  EXPECT_TRUE(Eventually([] { return Classify(kSpamBody) == 2; }));
  EXPECT_EQ(Terminate(), 1);
}

TEST_F(UpdateServiceEndToEnd, UnthreadedCallsRunOneCycleEach) {
  AddDefinition(1, "1^@^unrelatedfragment~|~");
  server_->Start();
  ConfigureEngine(3600);
  // With 0, one cycle runs in the calling thread, without the locks the threaded start sets up,
  // and each worker's pass count is 1.
  EXPECT_EQ(UpdateDefinitions(0), 1);
  EXPECT_FALSE(LocksReady());
  EXPECT_EQ(UpdateServiceState().workers[kRemoveBlockedIpsWorker]->passCount, 1);
  AddDefinition(2, kSpamSignature);
  // Each call goes on from the record the last one reached.
  EXPECT_TRUE(Eventually([] {
    UpdateDefinitions(0);
    return GetDefinitionCount() == 2;
  }));
  EXPECT_EQ(Classify(kSpamBody), 2);
  EXPECT_EQ(Terminate(), 1);
}

}  // namespace
}  // namespace sigspam
