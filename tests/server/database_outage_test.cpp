// The service while its PostgreSQL server is stopped or hung: cached
// replies keep flowing, uncached queries get 503 while the outage lasts,
// and service resumes by itself afterwards. The database is reached
// through a relay that the test makes fail.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "server/server_fixtures.h"
#include "server/tcp_relay.h"
#include "update/service_config.h"

namespace sigspam::testing {
namespace {

constexpr char kKey[] = "5038271946";
using Clock = std::chrono::steady_clock;

// The test database's URL with its port replaced by the relay's.
std::string ThroughRelay(const std::string& location, int relayPort, int* databasePort) {
  std::smatch match;
  const std::regex hostPort(R"(@127\.0\.0\.1:(\d+)/)");
  if (!std::regex_search(location, match, hostPort)) return "";
  *databasePort = std::stoi(match[1]);
  return match.prefix().str() + "@127.0.0.1:" + std::to_string(relayPort) + "/" +
         match.suffix().str();
}

int StatusOf(const std::string& raw) {
  return raw.size() > 12 && raw.starts_with("HTTP/1.") ? std::stoi(raw.substr(9, 3)) : 0;
}

class DatabaseOutage : public ::testing::TestWithParam<TcpRelay::Mode> {};

TEST_P(DatabaseOutage, CachedRepliesFlowAndUncachedOnesGet503UntilItEnds) {
  SIGSPAM_REQUIRE_POSTGRES();
  TestDatabase database("postgres");
  for (auto args : std::vector<std::vector<std::string>>{{"keys", "add", "acme"},
                                                         {"definitions", "add", "10^@^one~|~"},
                                                         {"definitions", "add", "10^@^two~|~"}}) {
    args.insert(args.begin(), {"--database", database.location()});
    ASSERT_EQ(RunServerCommand(args, kKey).exitCode, 0);
  }
  int databasePort = 0;
  std::unique_ptr<TcpRelay> relay;
  std::string location;
  {
    int port = 0;
    ThroughRelay(database.location(), 1, &port);
    ASSERT_NE(port, 0) << "the test database is not on 127.0.0.1";
    relay = std::make_unique<TcpRelay>(port);
    location = ThroughRelay(database.location(), relay->port(), &databasePort);
  }
  ServerProcess server(location, {"--query-timeout-ms", "1000"});
  ASSERT_TRUE(server.started()) << server.Log();
  const int port = server.port();
  const std::string cached = EndpointQuery(kNewDefinitionsUrl, kKey, 0);
  ASSERT_TRUE(EngineQuery(port, cached).ok);

  relay->SetMode(GetParam());
  // More uncached queries than the server has event loops: before, each
  // one held up a loop for as long as the database did.
  const auto outageStart = Clock::now();
  std::vector<std::future<std::string>> uncached;
  for (int i = 0; i < 6; ++i) {
    uncached.push_back(std::async(std::launch::async, [port, i] {
      return EngineQuery(port,
                         EndpointQuery(i % 2 ? kNewDefinitionsUrl : kDefinitionRangeUrl, kKey, 1))
          .raw;
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto cachedReply = std::async(std::launch::async, [&] { return EngineQuery(port, cached); });

  // The outage lasts until every reply is in, or 8 seconds; every reply
  // must have come while it lasted.
  const auto outageEnd = outageStart + std::chrono::seconds(8);
  ASSERT_EQ(cachedReply.wait_until(outageEnd), std::future_status::ready)
      << "a cached reply waited for the database";
  EXPECT_TRUE(cachedReply.get().ok);
  for (auto& reply : uncached) {
    ASSERT_EQ(reply.wait_until(outageEnd), std::future_status::ready)
        << "an uncached query waited for the database";
    EXPECT_EQ(StatusOf(reply.get()), 503);
  }

  relay->SetMode(TcpRelay::Mode::kForwarding);
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  EngineReply after;
  do {
    after = EngineQuery(port, EndpointQuery(kNewDefinitionsUrl, kKey, 1));
  } while (!after.ok && Clock::now() < deadline &&
           (std::this_thread::sleep_for(std::chrono::milliseconds(100)), true));
  EXPECT_TRUE(after.ok) << after.raw;
  EXPECT_EQ(after.text.substr(0, 15), "2,10^@^two~|~,0");
  EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, DatabaseOutage,
                         ::testing::Values(TcpRelay::Mode::kStopped, TcpRelay::Mode::kHung),
                         [](const auto& info) {
                           return info.param == TcpRelay::Mode::kStopped ? "Stopped" : "Hung";
                         });

}  // namespace
}  // namespace sigspam::testing
