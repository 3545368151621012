// QueryWeb end to end against a loopback server: decoding of enciphered
// Base64 bodies, the standard-output hints, the count of successful queries
// and the serialisation of concurrent queries.
#include "web/web_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_locks.h"
#include "sigspam.h"
#include "storage/reply_decoding.h"
#include "support/http_test_server.h"
#include "support/stdout_capture.h"
#include "web/shared_web_client.h"
#include "web/web_timeouts.h"

namespace sigspam {
namespace {

using testing::HttpTestServer;
using testing::RefusingPort;
using testing::StdoutCapture;

// Error text of a refused connection, as QueryWeb prints it.
const char kRefused[] = "EstablishConnection: Cannot connect to the server";
// Printed after a failed query until the first query succeeds.
const char kHint[] =
    "You may not be connected to the Internet or need to set the proxy with SetWebProxy "
    "function.";

class QueryWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    // Clears both proxy variables so queries go straight to the loopback server, and bounds both
    // web timeouts.
    SetWebTimeoutsForTesting(5000, 5000);
  }

  // Runs one query with standard output captured.
  int Query(const std::string& url, std::string* printed) {
    StdoutCapture capture;
    // text_ starts as "stale", so each test sees whether QueryWeb overwrote it; after a failure it
    // is empty.
    const int result = QueryWeb(url.c_str(), &text_);
    *printed = capture.Finish();
    return result;
  }

  std::string RefusedUrl() { return "http://127.0.0.1:" + std::to_string(refusing_.Port()) + "/x"; }

  RefusingPort refusing_;
  std::string text_ = "stale";
};

struct BodyCase {
  const char* name;
  std::string body;      // as the server sends it
  std::string expected;  // text after decoding
};

class DecodedBodyTest : public QueryWebTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(DecodedBodyTest, ReturnsTheDecipheredText) {
  const BodyCase& c = GetParam();
  HttpTestServer server(HttpTestServer::Reply(HttpTestServer::Ok(c.body)));
  std::string printed;
  // The server gives the same reply to any request; the query string only shapes the URL.
  ASSERT_EQ(Query(server.Url("/rpc/defs?p0=AB&p2=0"), &printed), 1);
  EXPECT_EQ(text_, c.expected);
  EXPECT_EQ(printed, "");
  // The count of successful queries reads one after this query.
  EXPECT_EQ(SuccessfulQueries(), 1);
}

const std::string kRecords = "101|17|viagra|cheap|1199145600\n102|5|watches|1199145601\n";

// The text ends at the first NUL in the decoded bytes: the 12 bytes of "before", NUL, "after" give
// "before". An empty body still counts as a success, with empty text.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodedBodyTest,
    ::testing::Values(BodyCase{"Records", EncodeReply(kRecords), kRecords},
                      BodyCase{"LineBrokenBase64",
                               [] {
                                 std::string b = EncodeReply(kRecords);
                                 // Inserts CR LF after every 76 characters, at positions 76, 154,
                                 // 232 and on, each step of 78 counting the two inserted
                                 // characters; the decoded text is unchanged.
                                 for (size_t at = 76; at < b.size(); at += 78) b.insert(at, "\r\n");
                                 return b;
                               }(),
                               kRecords},
                      BodyCase{"CutAtNul", EncodeReply(std::string("before\0after", 12)), "before"},
                      BodyCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryWebTest, ConnectivityHintOnlyUntilTheFirstSuccess) {
  std::string printed;
  EXPECT_EQ(Query(RefusedUrl(), &printed), 0);
  // First failure: a newline, the error text, a newline, then a blank line and the hint.
  EXPECT_EQ(printed, std::string("\n") + kRefused + "\n\n" + kHint + "\n");
  EXPECT_EQ(text_, "");

  // A reply without "200 OK" leaves the client's text empty: an empty line.
  HttpTestServer notFound(HttpTestServer::Reply("HTTP/1.0 404 Not Found\r\n\r\n"));
  EXPECT_EQ(Query(notFound.Url("/x"), &printed), 0);
  // A 404 leaves the error text empty, so the same layout gives three newlines before the hint.
  EXPECT_EQ(printed, std::string("\n\n\n") + kHint + "\n");
  EXPECT_EQ(SuccessfulQueries(), 0);

  HttpTestServer ok(HttpTestServer::Reply(HttpTestServer::Ok(EncodeReply("1|2|3\n"))));
  ASSERT_EQ(Query(ok.Url("/x"), &printed), 1);
  EXPECT_EQ(SuccessfulQueries(), 1);

  EXPECT_EQ(Query(RefusedUrl(), &printed), 0);
  // After a success the error is still printed, but the hint no longer is.
  EXPECT_EQ(printed, std::string("\n") + kRefused + "\n");
}

TEST_F(QueryWebTest, SilentServerFailsTheQueryAndReleasesTheLock) {
  // Makes QueryWeb take the engine's lock, so a lock still held after the time-out would block the
  // second query.
  CreateEngineLocks();
  // A second timeout of 200 ends the wait on the silent server quickly, with the read time-out.
  SetWebTimeoutsForTesting(5000, 200);
  HttpTestServer silent(HttpTestServer::Silent());
  std::string printed;
  EXPECT_EQ(Query(silent.Url("/x"), &printed), 0);
  EXPECT_EQ(printed,
            std::string("\nReadReply: Timed out waiting for the server\n\n") + kHint + "\n");

  // The lock was released: the next query runs.
  HttpTestServer ok(HttpTestServer::Reply(HttpTestServer::Ok(EncodeReply("after\n"))));
  ASSERT_EQ(Query(ok.Url("/x"), &printed), 1);
  EXPECT_EQ(text_, "after\n");
}

TEST_F(QueryWebTest, NoClientFailsSilently) {
  // Terminate removes the shared client; QueryWeb then returns 0, prints nothing and leaves the
  // text empty.
  ASSERT_EQ(Terminate(), 1);
  ASSERT_EQ(SharedWebClient(), nullptr);
  std::string printed;
  EXPECT_EQ(Query(RefusedUrl(), &printed), 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(text_, "");
}

// With the engine's locks in use, queries from several threads reach the
// server one at a time and all succeed.
TEST_F(QueryWebTest, ConcurrentQueriesRunOneAtATime) {
  CreateEngineLocks();
  // Connections the server is handling at this moment, and the highest such number seen.
  std::atomic<int> active{0};
  std::atomic<int> mostActive{0};
  HttpTestServer server([&](testing::TestConnection& connection) {
    const int now = ++active;
    int seen = mostActive.load();
    // Raises mostActive to now unless it already holds more; a failed compare_exchange_weak
    // reloads seen and the loop tries again.
    while (now > seen && !mostActive.compare_exchange_weak(seen, now)) {
    }
    const std::string request = connection.ReadRequest();
    // Holding each connection for 15 ms gives overlapping queries time to show up as two active at
    // once.
    connection.Pause(std::chrono::milliseconds(15));
    // From "GET /rpc?id=101 HTTP/1.0" this takes the text after "id=" up to the next space: "101".
    const size_t start = request.find("id=") + 3;
    const std::string id = request.substr(start, request.find(' ', start) - start);
    --active;  // before the reply: the client may connect again right after it
    connection.Send(HttpTestServer::Ok(EncodeReply("record " + id + "\n")));
  });

  constexpr int kThreads = 3;
  constexpr int kQueriesEach = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int q = 0; q < kQueriesEach; ++q) {
        // Ids 0 to 3, 100 to 103 and 200 to 203 are all distinct, so a reply meant for another
        // query is caught.
        const std::string id = std::to_string(t * 100 + q);
        std::string text;
        if (QueryWeb(server.Url("/rpc?id=" + id).c_str(), &text) != 1 ||
            text != "record " + id + "\n") {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(mostActive.load(), 1);
  // Three threads of four queries each: twelve successes.
  EXPECT_EQ(SuccessfulQueries(), kThreads * kQueriesEach);
}

}  // namespace
}  // namespace sigspam
