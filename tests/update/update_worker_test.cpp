// The worker object's start and stop handshakes, timed waits, spurious
// wake-ups, pre-start failure, restart, one-cycle runs and cache paths,
// driven by small loops built on the same helpers as the real ones.
#include "update/update_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/executable_path.h"
#include "sigspam.h"
#include "support/corpus.h"
#include "support/temp_dir.h"

namespace sigspam {
namespace {

using sigspam::testing::ReadFileBytes;
using sigspam::testing::TempDir;

std::atomic<int> g_workDelayMs{0};
std::atomic<int> g_cyclesDone{0};

// One cycle: (slow) work that yields three records, then the pause.
int CountingLoop(UpdateWorker* worker) {
  WorkerLockState lock(worker);
  for (;;) {
    ++worker->passCount;
    if (worker->stopRequests.load() != 0) break;
    SleepMs(static_cast<uint32_t>(g_workDelayMs.load()));
    worker->receivedCount += 3;
    ++g_cyclesDone;
    const PauseResult pause =
        PauseUntilNextCycle(worker, &lock, "Event timed out after %d seconds");
    if (pause == PauseResult::kEndOfRun) return 0;
    if (pause == PauseResult::kStopRequested) break;
  }
  LogWorker(worker, "----------Exit Thread----------");
  return 0;
}

// Ends on its first pass, as a worker whose first query fails.
int FailingLoop(UpdateWorker* worker) {
  WorkerLockState lock(worker);
  ++worker->passCount;
  return 0;
}

std::atomic<int> g_retries{0};

// Every query fails: the loop only ever pauses before its next retry, for
// an hour, unless a stop ends the pause.
int RetryingLoop(UpdateWorker* worker) {
  WorkerLockState lock(worker);
  for (;;) {
    ++worker->passCount;
    if (StopRequested(worker)) break;
    ++g_retries;
    if (!PauseBeforeRetry(worker, 3600 * 1000)) break;
  }
  LogWorker(worker, "----------Exit Thread----------");
  return 0;
}

int32_t g_preStartResult = 1;
int32_t PreStart() { return g_preStartResult; }

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetOutputDirectory(dir_.prefix().c_str()), 1);
    SetDebugLevel(1);
    std::snprintf(worker_.name, sizeof(worker_.name), "CTestWorker");
    worker_.logEnabled = true;
    worker_.loop = CountingLoop;
    worker_.intervalSeconds = 3600;
  }
  void TearDown() override {
    if (worker_.threadCreated) StopWorker(&worker_);
  }
  std::string Log() const { return ReadFileBytes(dir_.File("virevi.txt")); }
  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  TempDir dir_;
  UpdateWorker worker_;
};

TEST_F(WorkerTest, ThreadedStartReturnsAfterTheFirstCycleAndStopEndsTheWait) {
  g_workDelayMs = 300;  // a slow first cycle must still be waited for
  const int32_t startId = 17;
  EXPECT_EQ(StartWorker(&worker_, &startId, true), 3);
  EXPECT_EQ(worker_.lastRecordId.load(), 17);
  EXPECT_TRUE(worker_.threadCreated);
  SleepMs(300);  // past the worker's 50 ms pause, into its wait
  EXPECT_EQ(StopWorker(&worker_), 1);
  EXPECT_FALSE(worker_.threadCreated);
  EXPECT_FALSE(worker_.syncReady);
  EXPECT_EQ(worker_.receivedCount, 0);
  EXPECT_EQ(g_cyclesDone.load(), 1);
  const std::string log = Log();
  const size_t completed =
      log.find("CTestWorker: From Start Function: getting definitions from the server Completed");
  const size_t signal = log.find("CTestWorker: Get the signal, stop the thread");
  const size_t exit = log.find("CTestWorker: ----------Exit Thread----------");
  const size_t joined = log.find("CTestWorker: After pthread_join");
  ASSERT_NE(completed, std::string::npos) << log;
  ASSERT_NE(signal, std::string::npos) << log;
  ASSERT_NE(exit, std::string::npos) << log;
  ASSERT_NE(joined, std::string::npos) << log;
  EXPECT_LT(completed, signal);
  EXPECT_LT(signal, exit);
  EXPECT_LT(exit, joined);
}

TEST_F(WorkerTest, TimedOutWaitStartsTheNextCycle) {
  worker_.intervalSeconds = 1;
  const int32_t startId = 0;
  EXPECT_EQ(StartWorker(&worker_, &startId, true), 3);
  while (g_cyclesDone.load() < 3) SleepMs(20);
  StopWorker(&worker_);
  EXPECT_TRUE(Contains(Log(), "CTestWorker: Event timed out after 1 seconds")) << Log();
}

TEST_F(WorkerTest, SpuriousWakeUpIsNotAStopRequest) {
  const int32_t startId = 0;
  ASSERT_EQ(StartWorker(&worker_, &startId, true), 3);
  for (int i = 0; i < 5; ++i) {
    pthread_mutex_lock(&worker_.lock);
    pthread_cond_broadcast(&worker_.wakeup);
    pthread_mutex_unlock(&worker_.lock);
    SleepMs(20);
  }
  EXPECT_EQ(worker_.stopRequests.load(), 0);
  EXPECT_EQ(g_cyclesDone.load(), 1);
  EXPECT_FALSE(Contains(Log(), "Get the signal")) << Log();
  StopWorker(&worker_);
  EXPECT_TRUE(Contains(Log(), "CTestWorker: Get the signal, stop the thread"));
}

TEST_F(WorkerTest, WorkerThatEndsOnItsFirstPassReleasesItsLock) {
  worker_.loop = FailingLoop;
  const int32_t startId = 0;
  // StartWorker takes the worker's lock after the loop has ended; a lock left
  // held would hang here.
  EXPECT_EQ(StartWorker(&worker_, &startId, true), 0);
  EXPECT_EQ(StopWorker(&worker_), 1);
  EXPECT_EQ(worker_.passCount, 1);
}

TEST_F(WorkerTest, FailedPreStartStartsNoThreadAndStopStillWorks) {
  worker_.preStart = PreStart;
  for (int32_t result : {0, -1}) {
    g_preStartResult = result;
    worker_.errorText[0] = '\0';
    const int32_t startId = 5;
    EXPECT_EQ(StartWorker(&worker_, &startId, true), result);
    EXPECT_STREQ(worker_.errorText, "Couldn't get Max/Min");
    EXPECT_FALSE(worker_.threadCreated);
    EXPECT_EQ(g_cyclesDone.load(), 0);
  }
  EXPECT_EQ(StopWorker(&worker_), 1);
}

TEST_F(WorkerTest, SecondStartReplacesARunningThread) {
  const int32_t startId = 0;
  ASSERT_EQ(StartWorker(&worker_, &startId, true), 3);
  ASSERT_EQ(StartWorker(&worker_, &startId, true), 3);
  EXPECT_EQ(g_cyclesDone.load(), 2);
  EXPECT_EQ(worker_.stopRequests.load(), 0);
  StopWorker(&worker_);
}

TEST_F(WorkerTest, UnthreadedStartRunsOneCycleOnTheCallersThread) {
  const int32_t startId = 9;
  EXPECT_EQ(StartWorker(&worker_, &startId, false), 3);
  EXPECT_FALSE(worker_.syncReady);
  EXPECT_FALSE(worker_.threadCreated);
  EXPECT_EQ(StartWorker(&worker_, &startId, false), 3);
  EXPECT_EQ(worker_.passCount, 2);  // passes carry over between runs
  EXPECT_EQ(StopWorker(&worker_), 1);
  EXPECT_FALSE(Contains(Log(), "After pthread_join"));
}

// The stop of all workers ends a retry pause at once, and with it a start
// that waits for the first cycle: a pause that ran its hour would keep the
// test waiting until it times out. Workers stay stopped afterwards.
class RetryPauseTest : public WorkerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RetryPauseTest, StopOfAllWorkersEndsItAndKeepsWorkersStopped) {
  const bool threaded = GetParam();
  worker_.loop = RetryingLoop;
  std::thread stopper([] {
    while (g_retries.load() < 1) SleepMs(10);
    RequestAllWorkersStop();
  });
  const int32_t startId = 0;
  EXPECT_EQ(StartWorker(&worker_, &startId, threaded), 0);
  stopper.join();
  EXPECT_TRUE(AllWorkersStopRequested());
  // A later run leaves the loop on its first pass.
  EXPECT_EQ(StartWorker(&worker_, &startId, threaded), 0);
  EXPECT_EQ(StopWorker(&worker_), 1);
  EXPECT_EQ(g_retries.load(), 1);
  EXPECT_EQ(worker_.passCount, 2);
  EXPECT_TRUE(Contains(Log(), "CTestWorker: ----------Exit Thread----------")) << Log();
}

INSTANTIATE_TEST_SUITE_P(Threading, RetryPauseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Threaded" : "Unthreaded";
                         });

TEST(CachePathTest, DirectoryIsAPlainPrefix) {
  struct Case {
    const char* name;
    const char* directory;
    bool ok;
    std::string expected;
  };
  const Case cases[] = {
      {"cache2.bin", "C:\\data\\", true, "C:\\data\\cache2.bin"},
      {"cache2.bin", "C:\\data", true, "C:\\datacache2.bin"},
      {"cache1.bin", "/var/lib/sigspam/", true, "/var/lib/sigspam/cache1.bin"},
      {"cache1.bin", "", true, ExecutableDirectory() + "cache1.bin"},
      {"", "/tmp/", false, ""},
  };
  for (const Case& c : cases) {
    DownloadWorker worker;
    ASSERT_TRUE(SetCacheLocation(&worker, c.name, c.directory));
    std::string path = "stale";
    EXPECT_EQ(BuildCachePath(&worker, &path), c.ok) << c.directory;
    EXPECT_EQ(path, c.expected);
  }
  DownloadWorker worker;
  EXPECT_FALSE(SetCacheLocation(&worker, "cache1.bin", std::string(257, 'd').c_str()));
  EXPECT_TRUE(SetCacheLocation(&worker, "cache1.bin", std::string(256, 'd').c_str()));
}

}  // namespace
}  // namespace sigspam
