// The five worker loops, one cycle at a time on the test's thread, against
// a loopback HTTP server with canned replies and the real definition store
// and blocked IP list.
#include "update/worker_loops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>

#include "base/last_error.h"
#include "base/output_settings.h"
#include "definitions/definition_store.h"
#include "iplist/blocked_ip_list.h"
#include "sigspam.h"
#include "storage/cache_file.h"
#include "storage/reply_decoding.h"
#include "support/corpus.h"
#include "support/http_test_server.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/today.h"
#include "update/update_state.h"
#include "update/update_worker.h"

namespace sigspam {
namespace {

using sigspam::testing::HttpTestServer;
using sigspam::testing::ReadFileBytes;
using sigspam::testing::RefusingPort;
using sigspam::testing::StdoutCapture;
using sigspam::testing::TempDir;
using sigspam::testing::Today;

// Builds one definition record: the id, "0^@^" plus the fragment plus "~|~", four numeric fields
// and today's date, closed by the "{[]}" record terminator. For example, Definition(10, "alpha")
// gives "10,0^@^alpha~|~,1,2,3,4,<today>{[]}".
std::string Definition(int id, const std::string& fragment) {
  return std::to_string(id) + ",0^@^" + fragment + "~|~,1,2,3,4," + Today() + "{[]}";
}

// Replies with `replies[i]` (encoded) to the i-th request, then with an
// empty body.
HttpTestServer::Handler Sequence(std::vector<std::string> replies) {
  // The counter sits behind a shared_ptr so that every copy of the handler advances the same
  // index. fetch_add hands each request its own index, even when the server calls the handler from
  // its own thread.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  return HttpTestServer::ReplyWith([replies, next](const std::string&) {
    const size_t index = next->fetch_add(1);
    // Once the list runs out, every later request gets an empty body. Sequence({}) therefore
    // answers every request with an empty reply.
    const std::string plain = index < replies.size() ? replies[index] : "";
    return HttpTestServer::Ok(EncodeReply(plain));
  });
}

// The p2 value of each recorded request.
std::vector<std::string> QueriedIds(const HttpTestServer& server) {
  std::vector<std::string> ids;
  for (const std::string& request : server.Requests()) {
    const size_t at = request.find("p2=");
    if (at == std::string::npos) continue;
    ids.push_back(request.substr(at + 3, request.find(' ', at) - at - 3));
  }
  return ids;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  // Each search resumes one character past the previous hit, so overlapping matches are counted
  // too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class WorkerLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every worker's log lines go to virevi.txt inside this test's own temporary directory. Log()
    // reads them back from there.
    ASSERT_EQ(SetOutputDirectory(dir_.prefix().c_str()), 1);
    SetDebugLevel(1);
  }

  // A worker of the given kind whose queries go to `server`; runs one
  // cycle per RunOnce.
  template <typename Worker>
  void Prepare(Worker* worker, const char* name, UpdateWorker::LoopFunction loop,
               const std::string& url, const char* cacheName = nullptr) {
    std::snprintf(worker->name, sizeof(worker->name), "%s", name);
    std::snprintf(worker->url, sizeof(worker->url), "%s", url.c_str());
    // Logging is fixed from the debug level at the time Prepare runs. A test that wants a quiet
    // worker must call SetDebugLevel(0) before Prepare.
    worker->logEnabled = Output().debugLevel.load() != 0;
    worker->loop = loop;
    // Only a DownloadWorker has a cache location. The compile-time branch keeps Prepare usable
    // with a plain UpdateWorker.
    if constexpr (std::is_same_v<Worker, DownloadWorker>) {
      ASSERT_TRUE(SetCacheLocation(worker, cacheName, dir_.prefix().c_str()));
    }
  }

  int32_t RunOnce(UpdateWorker* worker, int32_t startId) {
    // Runs the loop on the test's thread and returns once its cycle ends. The result is the number
    // of records received in that cycle. startId is a by-value copy so that StartWorker gets an
    // address to read.
    return StartWorker(worker, &startId, /*threaded=*/false);
  }

  std::string Log() const { return ReadFileBytes(dir_.File("virevi.txt")); }

  TempDir dir_;
};

TEST_F(WorkerLoopTest, DefinitionPagesGoOnFromTheHighestIdSeen) {
  // One page of four records, the last of which does not convert. The second request runs past the
  // list and gets an empty reply, which ends the data.
  HttpTestServer server(Sequence({Definition(10, "alpha") + Definition(30, "beta") +
                                  Definition(20, "gamma") + "1,broken{[]}"}));
  DownloadWorker worker;
  Prepare(&worker, "CUpdateDefinitions", DefinitionDownloadLoop, server.Url("/d?p0=k&p2="),
          "cache1.bin");
  EXPECT_EQ(RunOnce(&worker, 0), 4);  // every record counts, converted or not
  // The second query starts from 30, the highest id in the page, not from 20, the id of the last
  // converted record.
  EXPECT_EQ(QueriedIds(server), (std::vector<std::string>{"0", "30"}));
  EXPECT_EQ(worker.lastRecordId.load(), 30);
  // Only the three converted records are stored; "1,broken" is logged once as a conversion error.
  EXPECT_EQ(DefinitionCount(), 3);
  EXPECT_EQ(UpdateServiceState().maxDefinitionId, 30);
  const std::string log = Log();
  EXPECT_EQ(
      CountOf(log, "CUpdateDefinitions: *** Error : Can not convert chunk fields (definitions)***"),
      1);
  EXPECT_NE(log.find("CUpdateDefinitions: Adding 4 definitions..."), std::string::npos);
  EXPECT_NE(log.find("CUpdateDefinitions: ***Total Received definitions : 4"), std::string::npos);
  EXPECT_NE(log.find("CUpdateDefinitions: Waiting 120  seconds for updating definitions"),
            std::string::npos);
  // The first end of data forces the purge, which writes the cache file.
  std::string body;
  int32_t header = 0;
  ASSERT_EQ(ReadCacheFile(&body, dir_.File("cache1.bin"), &header), 1);
  // The purge writes the cache with a header of -1, followed by the three stored records.
  EXPECT_EQ(header, -1);
  EXPECT_EQ(CountOf(body, "{[]}"), 3);
}

TEST_F(WorkerLoopTest, RefusedRecordsStillMoveTheLastId) {
  const std::string date = Today();
  // Records 5 and 9 convert, 6 does not, and only 5 is dated recently enough to be kept.
  HttpTestServer server(Sequence(
      {"5,10.1.2.3," + date + "{[]}6,127.0.0.1," + date + "{[]}" + "9,10.1.2.4,2001-01-01{[]}"}));
  DownloadWorker worker;
  Prepare(&worker, "CUpdateIPs", BlockedIpDownloadLoop, server.Url("/i?p0=k&p2="), "cache2.bin");
  EXPECT_EQ(RunOnce(&worker, 0), 3);
  EXPECT_EQ(BlockedIpCount(), 1);
  EXPECT_EQ(CheckSenderIp("10.1.2.3"), 1);
  // 6 was not converted (127.0.0.1); 9 converted but is too old to keep.
  EXPECT_EQ(QueriedIds(server), (std::vector<std::string>{"0", "9"}));
  EXPECT_EQ(UpdateServiceState().maxIpId, 9);
  EXPECT_NE(Log().find("CUpdateIPs: IPs in this query = 3, body length = "), std::string::npos);
}

TEST_F(WorkerLoopTest, ReplyWithoutUsableRecordsIsRetriedAfterAPause) {
  // The first reply has two terminated chunks that do not convert. The second has no terminator at
  // all. The third request gets an empty body, which ends the cycle.
  HttpTestServer server(Sequence({"junk{[]}more junk{[]}", "no terminator at all"}));
  DownloadWorker worker;
  Prepare(&worker, "CUpdateDefinitions", DefinitionDownloadLoop, server.Url("/d?p0=k&p2="),
          "cache1.bin");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunOnce(&worker, 7), 2);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The position never moves, so all three queries ask from 7, the start id.
  EXPECT_EQ(QueriedIds(server), (std::vector<std::string>{"7", "7", "7"}));
  EXPECT_EQ(CountOf(Log(), "CUpdateDefinitions: Will retry in 2 seconds"), 2);
  EXPECT_EQ(CountOf(Log(), "CUpdateDefinitions: Error: No new record in the reply"), 2);
  // Two retry pauses must have passed, less 100 ms of slack for timer granularity.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2 * kRetryDelayMs - 100));
}

TEST_F(WorkerLoopTest, FailedFirstQueryEndsTheLoop) {
  // Connections to this port are refused, so the very first query fails.
  RefusingPort port;
  DownloadWorker worker;
  Prepare(&worker, "CUpdateDefinitions", DefinitionDownloadLoop,
          "http://127.0.0.1:" + std::to_string(port.Port()) + "/d?p0=k&p2=", "cache1.bin");
  // A failure on the first pass ends the loop at once, with no retry pause, and returns 0.
  EXPECT_EQ(RunOnce(&worker, 0), 0);
  EXPECT_EQ(worker.passCount, 1);
  const std::string log = Log();
  EXPECT_NE(log.find("CUpdateDefinitions: Error: Cannot connect to server"), std::string::npos);
  EXPECT_EQ(log.find("Will retry"), std::string::npos);
}

TEST_F(WorkerLoopTest, CacheWithAnEmptyBodyIsAnEndOfDataWithoutAQuery) {
  // A cache whose header is 250 and whose body is empty.
  ASSERT_TRUE(WriteCacheText(dir_.File("cache1.bin"), "250;"));
  HttpTestServer server(Sequence({}));
  DownloadWorker worker;
  Prepare(&worker, "CUpdateDefinitions", DefinitionDownloadLoop, server.Url("/d?p0=k&p2="),
          "cache1.bin");
  // An empty cache body counts as the end of data, so no query is sent and nothing is received.
  // The header value is still taken as the worker's cacheRemovalId.
  EXPECT_EQ(RunOnce(&worker, 0), 0);
  EXPECT_EQ(server.ConnectionCount(), 0);
  EXPECT_EQ(worker.cacheRemovalId.load(), 250);
}

TEST_F(WorkerLoopTest, CacheIsLoadedOnTheFirstPassThenTheServiceIsAsked) {
  ASSERT_TRUE(
      WriteCacheText(dir_.File("cache1.bin"), "-1;" + Definition(3, "one") + Definition(8, "two")));
  HttpTestServer server(Sequence({Definition(9, "three")}));
  DownloadWorker worker;
  Prepare(&worker, "CUpdateDefinitions", DefinitionDownloadLoop, server.Url("/d?p0=k&p2="),
          "cache1.bin");
  // The 3 counts the two cached records plus the one from the service.
  EXPECT_EQ(RunOnce(&worker, 0), 3);
  // Because the cache was loaded first, the first query starts from 8. The query from 9 then gets
  // an empty reply and ends the cycle.
  EXPECT_EQ(QueriedIds(server), (std::vector<std::string>{"8", "9"}));
  EXPECT_EQ(DefinitionCount(), 3);
  // A second run neither reads the cache again nor starts over.
  EXPECT_EQ(RunOnce(&worker, worker.lastRecordId.load()), 0);
  EXPECT_EQ(QueriedIds(server).back(), "9");
}

TEST_F(WorkerLoopTest, QuietWorkerShowsProgressOnTheConsoleOnly) {
  // This must come before Prepare, because Prepare copies the debug level into logEnabled.
  SetDebugLevel(0);
  std::string page;
  for (int id = 1; id <= 200; ++id) page += Definition(id, "word" + std::to_string(id));
  HttpTestServer server(Sequence({page}));
  DownloadWorker worker;
  Prepare(&worker, "CUpdateDefinitions", DefinitionDownloadLoop, server.Url("/d?p0=k&p2="),
          "cache1.bin");
  StdoutCapture capture;
  EXPECT_EQ(RunOnce(&worker, 0), 200);
  // The console text is compared byte for byte, so any change to the progress output breaks this
  // check. Nothing at all may reach the log file.
  EXPECT_EQ(capture.Finish(), "\nLoading Definitions -\b\\\b|\nFinished: 200");
  EXPECT_EQ(Log(), "");
}

TEST_F(WorkerLoopTest, RemovalRepliesMoveThePositionAndPageOn) {
  // Definitions 7 to 10 exist before the run.
  for (int id : {7, 8, 9, 10}) AddDefinition(std::time(nullptr), id, "0^@^x~|~", 0, 0, Today());
  // Each removal record starts with its position (40, then 41), followed by the ids to remove
  // joined by "|". Only 10 is left afterwards.
  HttpTestServer server(Sequence({"40,7|8{[]}41,9{[]}"}));
  UpdateWorker worker;
  Prepare(&worker, "CRemoveDefinitions", RemoveDefinitionsLoop, server.Url("/r?p0=k&p2="));
  EXPECT_EQ(RunOnce(&worker, 3), 2);
  // The second query asks from 41, the last position in the reply, and gets the empty reply that
  // ends the cycle.
  EXPECT_EQ(QueriedIds(server), (std::vector<std::string>{"3", "41"}));
  EXPECT_EQ(DefinitionCount(), 1);
  EXPECT_EQ(worker.lastRecordId.load(), 41);
  EXPECT_EQ(UpdateServiceState().minDefinitionId, 41);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "CRemoveDefinitions: Remove definitions in this query = 2"), 2);
  EXPECT_NE(log.find("CRemoveDefinitions: Last update definition record ID: 41"),
            std::string::npos);
  EXPECT_NE(log.find("CRemoveDefinitions: Waiting 120 seconds for updating remove definitions"),
            std::string::npos);
}

TEST_F(WorkerLoopTest, RemovalRecordsWithoutPositionAreAskedAgainAfterAPause) {
  const std::string date = Today();
  BlockedIpRecord record;
  record.listedAt = static_cast<double>(std::time(nullptr));
  record.dateText = date;
  for (int id : {7, 8}) {
    record.id = id;
    record.address = "10.0.0." + std::to_string(id);
    ASSERT_EQ(AddBlockedIP(record), 1);
  }
  // A record without a leading position: the ids are removed, but the position stays at 5.
  HttpTestServer server(Sequence({"7|8{[]}"}));
  UpdateWorker worker;
  Prepare(&worker, "CRemoveIPs", RemoveBlockedIpsLoop, server.Url("/r?p0=k&p2="));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunOnce(&worker, 5), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kRetryDelayMs - 100));
  // With no position to move to, the same query from 5 is sent again after a pause. That second
  // query gets an empty reply.
  EXPECT_EQ(QueriedIds(server), (std::vector<std::string>{"5", "5"}));
  EXPECT_EQ(BlockedIpCount(), 0);
  EXPECT_EQ(UpdateServiceState().minIpId, -1);  // never published: the position did not move
  EXPECT_NE(Log().find("CRemoveIPs: Will retry in 2 second\r\n"), std::string::npos);
}

TEST_F(WorkerLoopTest, OmissionRepliesReplaceTheListAndOthersKeepIt) {
  // Three omission records with seven comma-separated fields each.
  const std::string three = "1,a,0,b,c,first,e{[]}2,a,0,b,c,second,e{[]}3,a,0,b,c,third,e{[]}";
  // The four replies, in order: three records, an empty body, text with no record terminator, and
  // one record whose first field is not a number.
  HttpTestServer server(Sequence({three, "", "text without a terminator", "x,a,0,b,c,d,e{[]}"}));
  UpdateWorker worker;
  // The omissions URL carries no p2, because the whole list is fetched each time.
  Prepare(&worker, "CGetOmissions", OmissionsLoop, server.Url("/o?p0=k"));
  int definitions = 0, omissions = 0, ips = 0;
  EXPECT_EQ(RunOnce(&worker, 0), 3);
  GetStat(&definitions, &omissions, &ips);
  EXPECT_EQ(omissions, 3);
  RunOnce(&worker, 0);  // empty reply
  GetStat(&definitions, &omissions, &ips);
  EXPECT_EQ(omissions, 3);
  RunOnce(&worker, 0);  // no record at all: like an empty reply
  GetStat(&definitions, &omissions, &ips);
  EXPECT_EQ(omissions, 3);
  // A reply that has records, even when none converts, replaces the list.
  RunOnce(&worker, 0);  // one record that does not convert: an empty list
  GetStat(&definitions, &omissions, &ips);
  EXPECT_EQ(omissions, 0);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "CGetOmissions: First omissions record ID = 0"), 4);
  EXPECT_EQ(CountOf(log, "CGetOmissions: Waiting 120  seconds for updating omissions"), 4);
  EXPECT_EQ(CountOf(log, "CGetOmissions: *** Error : Can not convert chunk fields (omissions)***"),
            1);
  // Every query asks for the whole list: nothing is appended to the URL.
  for (const std::string& request : server.Requests()) {
    // rfind(..., 0) == 0 is a starts-with test: each request must be the bare URL in a plain
    // HTTP/1.0 request line.
    EXPECT_EQ(request.rfind("GET " + server.Url("/o?p0=k") + " HTTP/1.0", 0), 0u) << request;
  }
}

}  // namespace
}  // namespace sigspam
