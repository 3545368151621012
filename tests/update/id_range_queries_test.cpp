// The record-ID range queries against a loopback HTTP server: range
// replies, status replies, single numbers and unreachable services.
#include "update/id_range_queries.h"

#include <gtest/gtest.h>

#include <string>

#include "base/last_error.h"
#include "sigspam.h"
#include "storage/reply_decoding.h"
#include "support/http_test_server.h"
#include "update/update_state.h"

namespace sigspam {
namespace {

using sigspam::testing::HttpTestServer;
using sigspam::testing::RefusingPort;

// One row of the definition-range table: the decoded reply the server sends, the query's return
// value, the maximum and minimum left in the update state, and the expected message.
struct RangeCase {
  std::string reply;  // plain text, encoded before it is sent
  int32_t result;
  int32_t maximum;  // stored values afterwards
  int32_t minimum;
  std::string error;  // after the query's name and ": "; empty: none
};

// Traced cases: "1200,300" stores both values and returns 1, and leading zeros read as plain
// numbers. "1200,0" and the single "1200" store 1200 and 0 but return 0. "-1", "5", blanks and the
// empty reply store nothing, so the 0 and -1 set before the query remain; they return -1, 5 or 0
// with the key message.
const RangeCase kCases[] = {
    {"1200,300", 1, 1200, 300, ""},
    {"0009,0001", 1, 9, 1, ""},
    {"1200,0", 0, 1200, 0, ""},
    {"1200", 0, 1200, 0, ""},  // a single number: the minimum reads as 0
    {"1200,300,77", 1, 1200, 300, ""},
    {"-1", -1, 0, -1, "Possibly invalid key"},
    {"   ", 0, 0, -1, "Possibly invalid key"},
    {"5", 5, 0, -1, "Possibly invalid key"},
    {"", 0, 0, -1, "Possibly invalid key"},
};

// Only the last two templates are requested here; the five others are short strings. An ASSERT
// failure inside this void helper ends only the helper, not the calling test.
void PointRangeUrlsAt(const std::string& base) {
  ASSERT_EQ(SetURLs("a", "b", "c", "d", "e", (base + "/ip-range?p0=k").c_str(),
                    (base + "/def-range?p0=k").c_str()),
            1);
}

TEST(IdRangeQueryTest, DefinitionRangeReplies) {
  for (const RangeCase& c : kCases) {
    // A new server per case, so Requests()[0] is always this case's request.
    HttpTestServer server(HttpTestServer::Reply(HttpTestServer::Ok(EncodeReply(c.reply))));
    PointRangeUrlsAt("http://" + server.HostPort());
    UpdateState& state = UpdateServiceState();
    // Known starting values, so a reply that stores nothing shows up as maximum 0 and minimum -1.
    state.maxDefinitionId = 0;
    state.minDefinitionId = -1;
    ClearLastError();
    EXPECT_EQ(GetDefMaxIDsFromWeb(), c.result) << c.reply;
    EXPECT_EQ(state.maxDefinitionId, c.maximum) << c.reply;
    EXPECT_EQ(state.minDefinitionId, c.minimum) << c.reply;
    EXPECT_EQ(LastError(), c.error.empty() ? "" : "GetDefMaxIDsFromWeb: " + c.error) << c.reply;
    // The definition query must not touch the blocked-IP maximum.
    EXPECT_EQ(state.maxIpId, 0);
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));
    // The space after "k" is where the request target ends, so the query string is exactly "p0=k"
    // with nothing appended.
    EXPECT_NE(server.Requests()[0].find("/def-range?p0=k "), std::string::npos);
  }
}

TEST(IdRangeQueryTest, BlockedIpRangeUsesItsOwnUrlValuesAndMessages) {
  HttpTestServer server(HttpTestServer::Reply(HttpTestServer::Ok(EncodeReply("4000,12"))));
  PointRangeUrlsAt("http://" + server.HostPort());
  EXPECT_EQ(GetIPMaxIDsFromWeb(), 1);
  EXPECT_EQ(UpdateServiceState().maxIpId, 4000);
  EXPECT_EQ(UpdateServiceState().minIpId, 12);
  EXPECT_EQ(UpdateServiceState().maxDefinitionId, 0);
  ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));
  EXPECT_NE(server.Requests()[0].find("/ip-range?p0=k "), std::string::npos);

  // A second server for the status case; the message carries the IP query's own name.
  HttpTestServer status(HttpTestServer::Reply(HttpTestServer::Ok(EncodeReply("-1"))));
  PointRangeUrlsAt("http://" + status.HostPort());
  EXPECT_EQ(GetIPMaxIDsFromWeb(), -1);
  EXPECT_EQ(LastError(), "GetIPMaxIDsFromWeb: Possibly invalid key");
}

TEST(IdRangeQueryTest, UnreachableServiceFails) {
  // Connections to this port are refused, so each query fails before any reply. Both return 0 with
  // the connect message, and the stored minimum is left as it was.
  RefusingPort port;
  PointRangeUrlsAt("http://127.0.0.1:" + std::to_string(port.Port()));
  EXPECT_EQ(GetDefMaxIDsFromWeb(), 0);
  EXPECT_EQ(LastError(), "GetDefMaxIDsFromWeb: Couldn't connect to the web");
  EXPECT_EQ(GetIPMaxIDsFromWeb(), 0);
  EXPECT_EQ(LastError(), "GetIPMaxIDsFromWeb: Couldn't connect to the web");
  EXPECT_EQ(UpdateServiceState().minDefinitionId, -1);
}

}  // namespace
}  // namespace sigspam
