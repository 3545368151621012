// The engine against the real definitions server for the robustness
// tests: a fresh SQLite database with a service key, sigspam-server run as
// a child process, the engine configured to log into the test's
// directory, and messages whose definitions can be told apart.
//
// Header-only so that each test executable of this directory can use it.
#ifndef SIGSPAM_TESTS_ROBUSTNESS_ENGINE_HARNESS_H_
#define SIGSPAM_TESTS_ROBUSTNESS_ENGINE_HARNESS_H_

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sigspam.h"
#include "storage/cache_file.h"
#include "support/corpus.h"
#include "support/temp_dir.h"
#include "support/today.h"
#include "update/engine_setup.h"
#include "update/server_process.h"
#include "update/service_config.h"
#include "update/update_state.h"
#include "web/web_timeouts.h"

namespace sigspam::testing {

inline constexpr char kServiceKey[] = "robustness-service-key";

// Network waits of the engine during these tests: long enough for a
// loaded machine, short enough that a silent server costs little.
inline constexpr int kTestWebTimeoutMs = 1000;

// Polls `condition` every 20 ms for up to `seconds`.
inline bool Eventually(const std::function<bool()>& condition, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    SleepMs(20);
  }
  return condition();
}

inline int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Message k and the definition that matches it and no other message:
// the body carries a token "zq" + four letters from a to j + "x", and
// "zq" occurs nowhere else in any of these messages.
inline std::string Token(int k) {
  std::string token = "zq";
  for (int divisor : {1000, 100, 10, 1}) token += static_cast<char>('a' + (k / divisor) % 10);
  return token + "x";
}
inline std::string MessageBody(int k) {
  return "Limited deal: " + Token(k) + " today only, order now!";
}
inline std::string SignatureFor(int k) {
  // "limiteddeal" comes first in the normalised text.
  return "11^@^" + Token(k) + "~|~";
}

// The ID of the definition that matched the body, 0 when none did, or the
// negated verdict (-2) when the sender was blocked.
inline int Classify(const std::string& body, const char* senderIp = "") {
  int id = 0;
  const int verdict = IsSpam(body.c_str(), "", "", "", "", senderIp, &id);
  return verdict == 1 ? id : -verdict;
}
inline int Classify(int k) { return Classify(MessageBody(k)); }

class EngineHarness : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SIGSPAM_SERVER_BINARY
    GTEST_SKIP() << "sigspam-server is not part of this build";
#else
    server_ = NewServer("service.db");
#endif
    SetWebTimeoutsForTesting(kTestWebTimeoutMs, kTestWebTimeoutMs);
  }

  // A server on its own database in the test's directory, with the key.
  std::unique_ptr<ServerProcess> NewServer(const std::string& databaseName) {
#ifdef SIGSPAM_SERVER_BINARY
    auto server = std::make_unique<ServerProcess>(SIGSPAM_SERVER_BINARY, dir_.File(databaseName));
    const CommandResult result =
        server->Admin({"keys", "add", "robustness"}, std::string(kServiceKey) + "\n");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return server;
#else
    (void)databaseName;
    return nullptr;
#endif
  }

  void Admin(const std::vector<std::string>& arguments, ServerProcess* server = nullptr) {
    const CommandResult result = (server != nullptr ? server : server_.get())->Admin(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }
  void AddDefinition(int k, ServerProcess* server = nullptr) {
    Admin({"definitions", "add", SignatureFor(k), "--id", std::to_string(k), "--date", Today()},
          server);
  }

  // Points the engine at `baseUrl` with every interval `interval` seconds
  // and its files in the test's directory.
  void ConfigureEngine(const std::string& baseUrl, int interval) {
    PointEngineAtService(baseUrl, kServiceKey, dir_.prefix(), interval);
  }

  std::string Log() const { return ReadFileBytes(dir_.File("virevi.txt")); }

  // Writes a cache file the way the writer lays it out: header, then the
  // records of a reply body.
  void WriteCache(const char* name, const std::string& plainText) {
    ASSERT_TRUE(WriteCacheText(dir_.File(name), plainText));
  }
  std::string DefinitionRecord(int k) const {
    return std::to_string(k) + "," + SignatureFor(k) + ",0,0,0,0," + Today() + "{[]}";
  }
  std::string BlockedIpRecord(int id, const std::string& address) const {
    return std::to_string(id) + "," + address + "," + Today() + "{[]}";
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_ROBUSTNESS_ENGINE_HARNESS_H_
