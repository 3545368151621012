// Helpers of the definitions-server tests: test databases on both
// engines, running the real sigspam-server program (admin commands and
// the service) as child processes, and queries made exactly as the
// engine's HTTP client makes them.
#ifndef SIGSPAM_TESTS_SERVER_SERVER_FIXTURES_H_
#define SIGSPAM_TESTS_SERVER_SERVER_FIXTURES_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sigspam::testing {

// The PostgreSQL server of the test run (scripts/test.sh starts one), or
// an empty text when none is set.
std::string PostgresTestUrl();

// Skips the current test when no PostgreSQL server is set for the run.
#define SIGSPAM_REQUIRE_POSTGRES()                                                                 \
  do {                                                                                             \
    if (::sigspam::testing::PostgresTestUrl().empty())                                             \
      GTEST_SKIP() << "SIGSPAM_TEST_POSTGRES_URL is not set (scripts/test.sh starts a PostgreSQL " \
                      "server and sets it)";                                                       \
  } while (0)

// A fresh, empty database for one test: a SQLite file in a temporary
// directory, or a schema of its own in the test run's PostgreSQL database
// (dropped again at the end).
class TestDatabase {
 public:
  // backend: "sqlite" or "postgres" (which needs PostgresTestUrl()).
  explicit TestDatabase(const std::string& backend);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // What --database takes.
  const std::string& location() const { return location_; }

 private:
  TempDir dir_;
  std::string location_;
  std::string schema_;
};

struct CommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs sigspam-server with `args`, feeding `input` to its standard input.
CommandResult RunServerCommand(const std::vector<std::string>& args, const std::string& input = "");

// `sigspam-server serve` on a free loopback port, stopped (SIGTERM) at
// the end of the scope.
class ServerProcess {
 public:
  ServerProcess(const std::string& database, const std::vector<std::string>& extraArgs = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return port_ != 0; }
  int port() const { return port_; }
  // The port of /metrics and /healthz.
  int adminPort() const { return adminPort_; }
  pid_t pid() const { return pid_; }
  // What the server wrote to standard error so far.
  std::string Log() const;
  // Sends SIGTERM and waits; returns the exit status.
  int Stop();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int adminPort_ = 0;
};

// One raw exchange: connects to 127.0.0.1:port, sends `request`, reads
// until the server closes.
std::string RawExchange(int port, const std::string& request);

struct EngineReply {
  bool ok = false;   // "200 OK" and a blank line were found, and the body decoded
  std::string raw;   // the whole reply as received
  std::string text;  // the decoded body
};

// A query as the engine's client sends it: "GET http://127.0.0.1:port" +
// pathAndQuery + " HTTP/1.0", a Host line, a blank line; the reply read
// until close, the body after the first blank line following "200 OK",
// then Base64 and the buffer transform undone.
EngineReply EngineQuery(int port, const std::string& pathAndQuery);

// The query of endpoint `index` (template order) with the protected form
// of `key` as p0 and, for the paging endpoints, `recordId` as p2.
std::string EndpointQuery(int index, const std::string& key, int recordId = 0);

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SERVER_SERVER_FIXTURES_H_
