// The real sigspam-server program: data loaded through its admin commands,
// then every endpoint queried exactly as the engine queries it, on SQLite
// and on PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "server/server_fixtures.h"
#include "storage/key_encoding.h"
#include "update/service_config.h"
#include "web/web_query.h"

namespace sigspam::testing {
namespace {

// The key registered by most tests and used by Query unless another key is passed.
constexpr char kKey[] = "5038271946";

// Each test runs once per backend on a fresh TestDatabase. Admin and AdminResult put --database
// and its location in front of every command.
class ServerEndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The PostgreSQL case goes through SIGSPAM_REQUIRE_POSTGRES before any schema is created.
    if (GetParam() == "postgres") SIGSPAM_REQUIRE_POSTGRES();
    database_ = std::make_unique<TestDatabase>(GetParam());
  }

  // Runs an admin command on the test database and expects success.
  std::string Admin(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--database", database_->location()});
    const CommandResult result = RunServerCommand(args, input);
    // args[2] is the command word, because the two inserted arguments come first. The output is
    // returned even when the command failed.
    EXPECT_EQ(result.exitCode, 0) << args[2] << ": " << result.err;
    return result.out;
  }

  // Like Admin but with no expectation attached, for commands the test wants to see fail.
  CommandResult AdminResult(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--database", database_->location()});
    return RunServerCommand(args, input);
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = files_.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The decoded reply of one endpoint, as the engine reads it.
  static std::string Query(int port, int endpoint, int recordId = 0,
                           const std::string& key = kKey) {
    // EngineQuery decodes the reply and cuts it at its first NUL. A non-200 or undecodable reply
    // fails the test and returns an empty text.
    const EngineReply reply = EngineQuery(port, EndpointQuery(endpoint, key, recordId));
    EXPECT_TRUE(reply.ok) << reply.raw;
    return reply.text;
  }

  // Repeats `query` until it gives `expected` or 10 seconds pass; returns
  // the last answer. A running server sees changes within its refresh
  // interval.
  template <typename Query>
  static std::string Eventually(Query query, const std::string& expected) {
    // Polls every 20 ms for up to 10 seconds while the server refreshes every 50 ms. The caller
    // compares the returned answer, so a timeout shows the last value in the failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string answer = query();
    while (answer != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      answer = query();
    }
    return answer;
  }

  std::unique_ptr<TestDatabase> database_;
  TempDir files_;
};

TEST_P(ServerEndToEnd, ServesEveryEndpointAsTheEngineReadsIt) {
  // The key is given on standard input.
  Admin({"keys", "add", "acme"}, std::string(kKey) + "\n");
  // The second record has an empty ID and a date with a time. The import gives it 8, one above the
  // highest ID in the file, as the pages below show.
  Admin({"definitions", "import",
         WriteFile("defs.txt",
                   "1,10^@^cheap~|~40^@^pills~|~,1,2,3,4,2024-01-05{[]}\n"
                   ",20^@^viagra~|~,0,0,0,0,2024-01-06 12:00:00{[]}\n"
                   "7,30^@^casino~|~,5,6,7,8,2024-01-07{[]}\n")});
  // This draws ID 9, above the highest ID stored.
  Admin({"definitions", "add", "50^@^mortgage~|~", "--date", "2024-02-01", "--attributes", "9", "8",
         "7", "6"});
  // Only the middle address names an ID (5). The other two get 6 and 7, as the new blocked IPs
  // page shows.
  Admin({"ips", "import",
         WriteFile("ips.jsonl",
                   "{\"address\": \"10.1.2.3\", \"date\": \"2024-03-01\"}\n"
                   "{\"id\": 5, \"address\": \"192.0.2.7\", \"date\": \"2024-03-02\"}\n"
                   "{\"address\": \"198.51.100.9\", \"date\": \"2024-03-03\"}\n")});
  Admin({"omissions", "set",
         WriteFile("omissions.txt", "1,a,0,b,c,Click Here,e{[]}\n2,,3,,,unsubscribe,{[]}\n")});
  // Removes the record whose ID was drawn, so pages skip 8 and a removal record appears for it.
  Admin({"definitions", "remove", "8"});
  Admin({"ips", "remove", "192.0.2.7"});

  // Two records per page, so paging can be checked with only four definitions.
  ServerProcess server(database_->location(), {"--page-size", "2"});
  ASSERT_TRUE(server.started()) << server.Log();
  const int port = server.port();

  // The engine's request, answered in its own version, then closed.
  const EngineReply range = EngineQuery(port, EndpointQuery(kDefinitionRangeUrl, kKey));
  EXPECT_TRUE(range.raw.starts_with("HTTP/1.0 200 OK\r\n")) << range.raw;
  EXPECT_NE(range.raw.find("Content-Length: "), std::string::npos);
  // 9 is the highest definition ID. RangeReply pads both numbers to four digits when the text
  // would be 3 characters or fewer; "12,1" would stay as it is.
  EXPECT_EQ(range.text, "0009,0002");  // padded: "9,2" would read as a status
  EXPECT_EQ(Query(port, kBlockedIpRangeUrl), "0007,0002");

  // New definitions, two per page, from the record ID the engine has.
  // The import gave 1 and 7 and drew 8 for the record without an ID.
  EXPECT_EQ(
      Query(port, kNewDefinitionsUrl, 0),
      "1,10^@^cheap~|~40^@^pills~|~,1,2,3,4,2024-01-05{[]}7,30^@^casino~|~,5,6,7,8,2024-01-07{[]}");
  // From 7 only 9 follows, because 8 was removed, so a page can hold fewer than two records.
  EXPECT_EQ(Query(port, kNewDefinitionsUrl, 7), "9,50^@^mortgage~|~,9,8,7,6,2024-02-01{[]}");
  EXPECT_EQ(Query(port, kNewDefinitionsUrl, 9), "");
  // A negative record ID pages from the start, as 0 does.
  EXPECT_EQ(Query(port, kNewDefinitionsUrl, -1).substr(0, 2), "1,");

  EXPECT_EQ(Query(port, kNewBlockedIpsUrl, 0),
            "6,10.1.2.3,2024-03-01{[]}7,198.51.100.9,2024-03-03{[]}");
  EXPECT_EQ(Query(port, kNewBlockedIpsUrl, 7), "");

  // Removals above the position the engine holds.
  EXPECT_EQ(Query(port, kRemovedDefinitionsUrl, 1), "2,8{[]}");
  EXPECT_EQ(Query(port, kRemovedDefinitionsUrl, 2), "");
  EXPECT_EQ(Query(port, kRemovedBlockedIpsUrl, 1), "2,5{[]}");

  EXPECT_EQ(Query(port, kOmissionsUrl), "1,a,0,b,c,Click Here,e{[]}2,,3,,,unsubscribe,{[]}");

  // Unknown or missing keys get the status -1 everywhere; the log names
  // the client but never the key.
  std::string wrongKey;
  ASSERT_TRUE(EncodeKeyForUrl("1234567890", &wrongKey));
  for (int endpoint = 0; endpoint < 7; ++endpoint) {
    EXPECT_EQ(Query(port, endpoint, 0, "1234567890"), "-1") << endpoint;
  }
  // A hand-written path carrying no service key. It still gets a 200 reply, with -1 as the text.
  const EngineReply noKey = EngineQuery(port, "/uvj/CBG3NZOI475463H7949678H3M95U200J.hdk?p2=0");
  EXPECT_TRUE(noKey.ok);
  EXPECT_EQ(noKey.text, "-1");
  const std::string log = server.Log();
  EXPECT_NE(log.find("refused a query for new definitions from 127.0.0.1: unknown service key"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("from 127.0.0.1: no service key"), std::string::npos) << log;
  // Neither the encoded form the engine sends nor the raw wrong key may reach the log.
  EXPECT_EQ(log.find(wrongKey), std::string::npos);
  EXPECT_EQ(log.find("1234567890"), std::string::npos);

  EXPECT_TRUE(
      RawExchange(port, "GET /nope HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 404 Not Found\r\n"));
  // Appending x turns the final record ID into 0x, which gets 400 instead of being read as 0.
  EXPECT_TRUE(
      RawExchange(port, "GET " + EndpointQuery(kNewDefinitionsUrl, kKey) + "x HTTP/1.0\r\n\r\n")
          .starts_with("HTTP/1.0 400 Bad Request\r\n"));
  EXPECT_EQ(server.Stop(), 0);
}

TEST_P(ServerEndToEnd, AnEmptyDatabaseAnswersRangesTheEngineAccepts) {
  // Here the key comes from a file instead of standard input.
  Admin({"keys", "add", "acme", "--key-file", WriteFile("key", kKey)});
  ServerProcess server(database_->location());
  ASSERT_TRUE(server.started()) << server.Log();
  // Neither number may be 0, and a 3-character body would be a status.
  EXPECT_EQ(Query(server.port(), kDefinitionRangeUrl), "0001,0001");
  EXPECT_EQ(Query(server.port(), kBlockedIpRangeUrl), "0001,0001");
  EXPECT_EQ(Query(server.port(), kNewDefinitionsUrl, 0), "");
  EXPECT_EQ(Query(server.port(), kRemovedBlockedIpsUrl, 1), "");
  EXPECT_EQ(Query(server.port(), kOmissionsUrl), "");
}

TEST_P(ServerEndToEnd, ChangesReachARunningServer) {
  Admin({"keys", "add", "acme"}, kKey);
  Admin({"definitions", "add", "10^@^first~|~"});
  ServerProcess server(database_->location());
  ASSERT_TRUE(server.started()) << server.Log();
  const int port = server.port();
  const std::string before = Query(port, kNewDefinitionsUrl, 0);
  ASSERT_EQ(before.substr(0, 16), "1,10^@^first~|~,");

  // The cached page is replaced once the admin command's change is seen,
  // and keys come and go the same way.
  Admin({"definitions", "add", "10^@^second~|~"});
  Admin({"keys", "add", "beta"}, "another key");
  Admin({"keys", "remove", "acme"});
  EXPECT_EQ(
      Eventually([&] { return Query(port, kDefinitionRangeUrl, 0, "another key"); }, "0002,0001"),
      "0002,0001");
  const std::string after = Query(port, kNewDefinitionsUrl, 0, "another key");
  EXPECT_NE(after.find("2,10^@^second~|~,"), std::string::npos) << after;
  // The removed key may still be accepted until a refresh sees the change, so this waits as well.
  EXPECT_EQ(Eventually([&] { return Query(port, kDefinitionRangeUrl); }, "-1"), "-1");
}

TEST_P(ServerEndToEnd, PagesStayWithinTheEngineReplyLimit) {
  Admin({"keys", "add", "acme"}, kKey);
  // Twenty definitions of 60,000 bytes: 1.2 MB, more than one reply may hold.
  std::string file;
  // Each record holds 60,000 copies of a different letter and has no ID, so the import draws the
  // IDs.
  for (int i = 0; i < 20; ++i) {
    file += "," + std::to_string(i + 1) + "^@^" + std::string(60000, static_cast<char>('a' + i)) +
            "~|~,0,0,0,0,2024-01-01{[]}\n";
  }
  Admin({"definitions", "import", WriteFile("big.txt", file)});
  ServerProcess server(database_->location());
  ASSERT_TRUE(server.started()) << server.Log();

  int last = 0, pages = 0, records = 0;
  while (true) {
    const EngineReply reply =
        EngineQuery(server.port(), EndpointQuery(kNewDefinitionsUrl, kKey, last));
    ASSERT_TRUE(reply.ok);
    EXPECT_LT(reply.raw.size(), 1047552u);  // the engine's whole-reply buffer
    // An empty page ends the loop. The size test also stops on a short status body such as -1.
    if (reply.text.size() <= 2) break;
    ++pages;
    // As the engine does: the highest record ID seen is the next p2.
    size_t start = 0;
    // Splits the text on the {[]} terminator and reads each record's ID up to its first comma. For
    // example, a page "3,...{[]}4,...{[]}" sets last to 4, and the next query asks for records
    // after 4.
    for (size_t end = reply.text.find("{[]}"); end != std::string::npos;
         end = reply.text.find("{[]}", start)) {
      ++records;
      last =
          std::max(last, std::stoi(reply.text.substr(start, reply.text.find(',', start) - start)));
      start = end + 4;
    }
  }
  EXPECT_EQ(records, 20);
  EXPECT_EQ(last, 20);
  EXPECT_GE(pages, 2);
}

TEST_P(ServerEndToEnd, ImportsAreAllOrNothingAndNameTheLine) {
  // ID 5 is stored first so that the duplicate import below can collide with it.
  Admin({"definitions", "add", "10^@^keep~|~", "--id", "5", "--date", "2024-01-01"});

  // A format error on line 3: nothing of the file is stored.
  CommandResult result = AdminResult(
      {"definitions", "import",
       WriteFile("bad.txt",
                 ",10^@^one~|~,0,0,0,0,2024-01-01{[]}\n,10^@^two~|~,0,0,0,0,2024-01-01{[]}\n"
                 ",10^@^three~|~,0,0,0,2024-01-01{[]}\n")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("nothing was stored"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("line 3: definition record has 6 fields"), std::string::npos)
      << result.err;

  // An ID the database already holds, found only while storing: line 2.
  result = AdminResult(
      {"definitions", "import",
       WriteFile("dup.jsonl",
                 "{\"signature\": \"10^@^one~|~\"}\n{\"id\": 5, \"signature\": \"10^@^x~|~\"}\n")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("line 2: record ID 5 is already used"), std::string::npos)
      << result.err;

  result =
      AdminResult({"ips", "import",
                   WriteFile("ips.txt", "1,10.0.0.1,2024-01-01{[]}\n2,10.0.0.2,2024-13-01{[]}\n")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("line 2: date \"2024-13-01\" has no month 13"), std::string::npos)
      << result.err;

  // Definition 5 exists but 6 does not, and the listing below still holds 5, so a failed removal
  // removes none of the named IDs.
  result = AdminResult({"definitions", "remove", "5", "6"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("no definition with ID 6"), std::string::npos) << result.err;

  EXPECT_EQ(Admin({"definitions", "list"}), "5,10^@^keep~|~,0,0,0,0,2024-01-01{[]}\n");
  EXPECT_EQ(Admin({"ips", "list"}), "");
  EXPECT_NE(Admin({"stats"}).find("definitions:                 1\n"), std::string::npos);

  // The list output reads back unchanged into another database.
  TestDatabase copy("sqlite");
  const std::string listed = Admin({"definitions", "list"});
  const CommandResult imported = RunServerCommand(
      {"--database", copy.location(), "definitions", "import", WriteFile("listed.txt", listed)});
  EXPECT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(RunServerCommand({"--database", copy.location(), "definitions", "list"}).out, listed);
}

TEST_P(ServerEndToEnd, AnIdFarAboveTheHighestNeedsForce) {
  Admin({"definitions", "add", "10^@^one~|~"});
  // Definition 1 exists, so IDs up to 1,000,001 are accepted without --force. The cases run in
  // order, and the forced 2147483647 comes after 1,000,001 has become the highest ID.
  const struct {
    std::string id;
    bool force;
    bool added;
  } cases[] = {
      {"2147483647", false, false},  // one typo would leave no ID to issue
      {"1000002", false, false},     // just past the allowed jump
      {"1000001", false, true},      // the highest (1) plus the allowed jump
      {"2147483647", true, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"definitions", "add", "10^@^x~|~", "--id", c.id};
    if (c.force) args.push_back("--force");
    const CommandResult result = AdminResult(args);
    EXPECT_EQ(result.exitCode, c.added ? 0 : 1) << c.id << ": " << result.err;
    if (!c.added) {
      EXPECT_NE(result.err.find("above the highest ID issued so far"), std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find("--force"), std::string::npos) << result.err;
    }
  }
  const std::string listed = Admin({"definitions", "list"});
  EXPECT_NE(listed.find("1000001,"), std::string::npos) << listed;
  EXPECT_NE(listed.find("2147483647,"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("1000002,"), std::string::npos) << listed;
}

TEST_P(ServerEndToEnd, AnswersHttp11ClientsOnOneConnection) {
  Admin({"keys", "add", "acme"}, kKey);
  ServerProcess server(database_->location());
  ASSERT_TRUE(server.started()) << server.Log();
  const std::string query = EndpointQuery(kDefinitionRangeUrl, kKey);
  // Two pipelined HTTP/1.1 requests on one connection, where only the second asks to close.
  // RawExchange reads until the server closes.
  const std::string reply =
      RawExchange(server.port(), "GET " + query + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + query +
                                     " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Searching from offset 1 skips the first status line and finds the second response.
  const size_t second = reply.find("HTTP/1.1 200 OK", 1);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  ASSERT_NE(second, std::string::npos) << reply;
  // The first response must keep the connection open so that the second request is answered.
  EXPECT_EQ(reply.substr(0, second).find("Connection: close"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close", second), std::string::npos);
}

TEST_P(ServerEndToEnd, TheEngineWebQueryReadsEveryReply) {
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  Admin({"keys", "add", "acme"}, kKey);
  Admin({"definitions", "add", "10^@^cheap~|~", "--date", "2024-01-01"});
  Admin({"ips", "add", "192.0.2.7", "--date", "2024-01-01"});
  Admin({"omissions", "set", WriteFile("o.txt", "1,,0,,,click here,{[]}")});
  ServerProcess server(database_->location());
  ASSERT_TRUE(server.started()) << server.Log();
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
  // Expected text for each endpoint index. Indices 2 and 4 are queried from record 1 and come back
  // empty. The two ranges, each over one record, read 0001,0001.
  const char* expected[7] = {"1,10^@^cheap~|~,0,0,0,0,2024-01-01{[]}",
                             "1,,0,,,click here,{[]}",
                             "",
                             "1,192.0.2.7,2024-01-01{[]}",
                             "",
                             "0001,0001",
                             "0001,0001"};
  for (int endpoint = 0; endpoint < 7; ++endpoint) {
    std::string text;
    ASSERT_EQ(
        QueryWeb(
            (host + EndpointQuery(endpoint, kKey, endpoint == 2 || endpoint == 4 ? 1 : 0)).c_str(),
            &text),
        1)
        << endpoint;
    EXPECT_EQ(text, expected[endpoint]) << endpoint;
  }
  std::string text;
  // A refused key still makes QueryWeb return 1, with -1 as the text.
  ASSERT_EQ(QueryWeb((host + EndpointQuery(kDefinitionRangeUrl, "wrong key")).c_str(), &text), 1);
  EXPECT_EQ(text, "-1");
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerEndToEnd, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace sigspam::testing
