// The definitions service in-process: its request handlers driven
// directly, so that what it keeps in memory can be seen.
#include "server/service/definitions_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "server/server_fixtures.h"
#include "update/service_config.h"

namespace sigspam::server {
namespace {

using ::sigspam::testing::EndpointQuery;
using ::sigspam::testing::RunServerCommand;
using ::sigspam::testing::TestDatabase;

constexpr char kKey[] = "5038271946";

class DefinitionsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Admin({"keys", "add", "acme"}, kKey);
    Admin({"definitions", "add", "10^@^first~|~"});
    Admin({"definitions", "add", "10^@^second~|~"});
  }

  void Admin(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--database", database_.location()});
    const auto result = RunServerCommand(args, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // One GET of `target` (path and query) through a handler of the service.
  static HttpResponse Get(RequestHandler* handler, const std::string& target) {
    const std::string head = "GET " + target + " HTTP/1.0\r\n\r\n";
    RequestHead request;
    EXPECT_EQ(ParseRequestHead(head, &request), 0);
    sockaddr_storage peer{};
    peer.ss_family = AF_INET;
    auto sink = std::make_shared<Sink>();
    HttpResponse response = handler->Handle(request, peer, DeferredReply(sink, 1));
    return response.deferred ? sink->Wait() : response;
  }

  // Takes a deferred answer.
  class Sink final : public ReplySink {
   public:
    void Deliver(uint64_t, HttpResponse response) override {
      std::lock_guard<std::mutex> lock(mutex_);
      response_ = std::move(response);
      done_ = true;
      signal_.notify_all();
    }
    HttpResponse Wait() {
      std::unique_lock<std::mutex> lock(mutex_);
      signal_.wait(lock, [this] { return done_; });
      return response_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool done_ = false;
    HttpResponse response_;
  };

  TestDatabase database_{"sqlite"};
};

TEST_F(DefinitionsServiceTest, RecordIdsPastTheEndShareOneEmptyPage) {
  DefinitionsService service;
  DefinitionsServiceOptions options;
  options.database = database_.location();
  options.cacheBytes = 1 << 20;
  ASSERT_TRUE(service.Start(options).ok());
  auto handler = service.handlerFactory()();

  const HttpResponse first = Get(handler.get(), EndpointQuery(kNewDefinitionsUrl, kKey, 0));
  ASSERT_EQ(first.status, 200);
  const HttpResponse empty = Get(handler.get(), EndpointQuery(kNewDefinitionsUrl, kKey, 2));
  ASSERT_EQ(empty.status, 200);
  ASSERT_TRUE(empty.body);
  const size_t entriesBefore = service.cacheEntries();

  // Every p2 past the highest ID, on every paging endpoint.
  for (const int endpoint :
       {kNewDefinitionsUrl, kRemovedDefinitionsUrl, kNewBlockedIpsUrl, kRemovedBlockedIpsUrl}) {
    for (int after = 2; after < 3000; ++after) {
      const HttpResponse reply = Get(handler.get(), EndpointQuery(endpoint, kKey, after));
      ASSERT_EQ(reply.status, 200);
      ASSERT_EQ(*reply.body, *empty.body) << endpoint << " " << after;
    }
  }
  EXPECT_LE(service.cacheEntries(), entriesBefore + 4);
  EXPECT_LE(service.cacheBytes(), options.cacheBytes);
  // The page below the end is still the real one.
  EXPECT_EQ(*Get(handler.get(), EndpointQuery(kNewDefinitionsUrl, kKey, 0)).body, *first.body);
  EXPECT_NE(*first.body, *empty.body);
  service.Stop();
}

// A client that holds every record the service last read asks for what
// came after: a record written since then must reach it by the database,
// not wait for the next refresh behind an empty page.
TEST_F(DefinitionsServiceTest, AnUpToDateClientGetsARecordWrittenSinceTheLastRefresh) {
  DefinitionsService service;
  DefinitionsServiceOptions options;
  options.database = database_.location();
  options.refreshIntervalMs = 3600000;
  ASSERT_TRUE(service.Start(options).ok());
  auto handler = service.handlerFactory()();

  Admin({"definitions", "add", "10^@^third~|~"});
  const HttpResponse reply = Get(handler.get(), EndpointQuery(kNewDefinitionsUrl, kKey, 2));
  ASSERT_EQ(reply.status, 200);
  const HttpResponse empty = Get(handler.get(), EndpointQuery(kNewDefinitionsUrl, kKey, 3));
  EXPECT_NE(*reply.body, *empty.body);
  service.Stop();
}

}  // namespace
}  // namespace sigspam::server
