// Two sigspam-server processes on one PostgreSQL database, as large fleets
// run them: once both have read a change, an engine that alternates
// between them receives every addition, removal and omission change
// exactly once and in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "server/db/store.h"
#include "server/server_fixtures.h"
#include "update/service_config.h"

namespace sigspam::testing {
namespace {

constexpr char kKey[] = "5038271946";

// What an engine keeps: the records it received, in order, and where it
// stands. Every query goes to the next server in turn.
class AlternatingEngine {
 public:
  explicit AlternatingEngine(std::vector<int> ports) : ports_(std::move(ports)) {}

  // One update cycle: new definitions page by page, removals, omissions.
  void Sync() {
    while (true) {
      const std::string page = Ask(kNewDefinitionsUrl, lastId_);
      if (page.empty()) break;
      for (const std::string& record : Records(page)) {
        additions_.push_back(record.substr(0, record.find(',', record.find(',') + 1)));
        lastId_ = std::stoi(record.substr(0, record.find(',')));
      }
    }
    while (true) {
      const std::string page = Ask(kRemovedDefinitionsUrl, removalPosition_);
      if (page.empty()) break;
      for (const std::string& record : Records(page)) {
        removals_.push_back(record);
        removalPosition_ = std::stoi(record.substr(0, record.find(',')));
      }
    }
    const std::string omissions = Ask(kOmissionsUrl, 0);
    if (omissions != omissions_) omissionChanges_.push_back(omissions);
    omissions_ = omissions;
  }

  std::vector<std::string> additions_, removals_, omissionChanges_;

 private:
  std::string Ask(int endpoint, int recordId) {
    const int port = ports_[next_++ % ports_.size()];
    const EngineReply reply = EngineQuery(port, EndpointQuery(endpoint, kKey, recordId));
    EXPECT_TRUE(reply.ok) << reply.raw;
    return reply.text;
  }

  static std::vector<std::string> Records(const std::string& page) {
    std::vector<std::string> records;
    for (size_t start = 0, end; (end = page.find("{[]}", start)) != std::string::npos;
         start = end + 4)
      records.push_back(page.substr(start, end - start));
    return records;
  }

  std::vector<int> ports_;
  size_t next_ = 0;
  int lastId_ = 0;
  int removalPosition_ = 1;
  std::string omissions_;
};

// The data generation `server` serves, from its /healthz; -1 if unread.
int64_t ServedGeneration(const ServerProcess& server) {
  const std::string health = RawExchange(server.adminPort(), "GET /healthz HTTP/1.0\r\n\r\n");
  const std::string field = "\"generation\": ";
  const size_t at = health.find(field);
  return at == std::string::npos ? -1 : std::atoll(health.c_str() + at + field.size());
}

TEST(TwoServers, OneDatabaseAnEngineAlternatingSeesEveryChangeOnceInOrder) {
  SIGSPAM_REQUIRE_POSTGRES();
  TestDatabase database("postgres");
  TempDir files;
  auto admin = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--database", database.location()});
    const CommandResult result = RunServerCommand(args, kKey);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  };
  admin({"keys", "add", "acme"});
  ServerProcess first(database.location(), {"--page-size", "2"});
  ServerProcess second(database.location(), {"--page-size", "2"});
  ASSERT_TRUE(first.started()) << first.Log();
  ASSERT_TRUE(second.started()) << second.Log();
  AlternatingEngine engine({first.port(), second.port()});

  // Rounds of changes; the engine syncs between them, as often as it
  // likes, while both servers catch up with the database on their own.
  std::vector<std::string> added, removed, omissionLists;
  int nextId = 1;
  // Each server serves what it last read, so for up to one refresh after a
  // change the two may differ: an engine alternating between them could be
  // handed the previous omission list again, and a definition removed
  // before either published it never reaches it. This is about what
  // alternating between servers that agree yields, so after each change
  // the engine syncs once both serve the database's current data.
  std::unique_ptr<server::Store> store;
  ASSERT_TRUE(server::Store::Open(database.location(), &store).ok());
  auto syncOnceCaughtUp = [&] {
    int64_t generation = 0;
    ASSERT_TRUE(store->Generation(&generation).ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((ServedGeneration(first) != generation || ServedGeneration(second) != generation) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ServedGeneration(first), generation);
    ASSERT_EQ(ServedGeneration(second), generation);
    engine.Sync();
  };
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 3; ++i) {
      admin({"definitions", "add",
             "10^@^r" + std::to_string(round) + "d" + std::to_string(i) + "~|~"});
      added.push_back(std::to_string(nextId) + ",10^@^r" + std::to_string(round) + "d" +
                      std::to_string(i) + "~|~");
      ++nextId;
    }
    ASSERT_NO_FATAL_FAILURE(syncOnceCaughtUp());
    admin({"definitions", "remove", std::to_string(nextId - 3)});
    removed.push_back(std::to_string(round + 2) + "," + std::to_string(nextId - 3));
    const std::string omission =
        std::to_string(round + 1) + ",,0,,,omit" + std::to_string(round) + ",{[]}";
    const std::string path = files.File("o" + std::to_string(round));
    std::ofstream(path) << omission;
    admin({"omissions", "set", path});
    omissionLists.push_back(omission);
    ASSERT_NO_FATAL_FAILURE(syncOnceCaughtUp());
  }
  EXPECT_EQ(engine.additions_, added);
  EXPECT_EQ(engine.removals_, removed);
  // Every list it saw was one that was set, in order, none twice.
  ASSERT_FALSE(engine.omissionChanges_.empty());
  size_t at = 0;
  for (const std::string& seen : engine.omissionChanges_) {
    while (at < omissionLists.size() && omissionLists[at] != seen) ++at;
    ASSERT_LT(at, omissionLists.size()) << "unexpected or repeated omission list: " << seen;
    ++at;
  }
  EXPECT_EQ(engine.omissionChanges_.back(), omissionLists.back());
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
}

}  // namespace
}  // namespace sigspam::testing
