/*
 * Runs the sigspam-server program as a child process for tests and talks to it over loopback TCP.
 * TestDatabase yields a --database location: either a SQLite file in its own temporary directory,
 * or a PostgreSQL URL whose search_path selects a schema created for it and dropped on
 * destruction. RunServerCommand runs one command to completion with its standard streams
 * redirected through temporary files. ServerProcess starts the serve command on system-chosen
 * ports and learns those ports from its standard error. RawExchange, EngineQuery and EndpointQuery
 * build, send and decode requests the way the engine sends them.
 */
#include "server/server_fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "storage/key_encoding.h"
#include "storage/reply_decoding.h"
#include "support/child_process.h"
#include "update/service_config.h"

namespace sigspam::testing {
namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opens a new connection for each batch of statements. It throws with the server's message when
// the connection fails or the result is anything but PGRES_COMMAND_OK, and finishes the connection
// first.
void RunPostgres(const std::string& url, const std::string& sql) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("cannot reach the test PostgreSQL server: " + message);
  }
  PGresult* result = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  std::string message = PQerrorMessage(conn);
  PQclear(result);
  PQfinish(conn);
  if (!ok) throw std::runtime_error(sql + ": " + message);
}

// Starts the server program with standard input, output and error
// connected to files.
pid_t Spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out,
            const std::string& err) {
  std::vector<std::string> argv = {SIGSPAM_SERVER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // O_CLOEXEC stops these descriptors from staying open across an exec. The pairs below request
  // them as descriptors 0, 1 and 2.
  const int inFd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = -1;
  std::string failure;
  if (inFd < 0 || outFd < 0 || errFd < 0) {
    failure = "cannot open the server's standard streams in " + in;
  } else {
    try {
      pid = SpawnTiedToCaller(argv, {{inFd, 0}, {outFd, 1}, {errFd, 2}});
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
  }
  // The parent's copies are closed on every path, including a failed open or a failed spawn,
  // before any error is thrown.
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) throw std::runtime_error(failure);
  return pid;
}

}  // namespace

std::string PostgresTestUrl() {
  const char* url = std::getenv("SIGSPAM_TEST_POSTGRES_URL");
  return url == nullptr ? std::string() : std::string(url);
}

TestDatabase::TestDatabase(const std::string& backend) {
  if (backend == "sqlite") {
    location_ = dir_.File("sigspam.db");
    return;
  }
  // The name joins the process ID, a per-process counter and a clock value, so that parallel test
  // processes and several databases in one test each get their own schema. A stale schema of that
  // name is dropped first.
  static std::atomic<int> counter{0};
  schema_ = "sigspam_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  const std::string base = PostgresTestUrl();
  RunPostgres(base, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
  // Appends a libpq options parameter that sets search_path to the schema, with %3D encoding the
  // equals sign. It uses & when the URL already has a query string.
  location_ = base + (base.find('?') == std::string::npos ? "?" : "&") +
              "options=-csearch_path%3D" + schema_;
}

TestDatabase::~TestDatabase() {
  // Only PostgreSQL databases have a schema to drop.
  if (schema_.empty()) return;
  try {
    RunPostgres(PostgresTestUrl(), "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  } catch (const std::exception&) {
    // The cluster is thrown away after the run anyway.
  }
}

CommandResult RunServerCommand(const std::vector<std::string>& args, const std::string& input) {
  // The files live in a TempDir scoped to this call. The child is waited for before its output is
  // read, so both files are complete.
  TempDir dir;
  const std::string in = dir.File("in"), out = dir.File("out"), err = dir.File("err");
  std::ofstream(in, std::ios::binary) << input;
  const pid_t pid = Spawn(args, in, out, err);
  int status = 0;
  waitpid(pid, &status, 0);
  CommandResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadWholeFile(out);
  result.err = ReadWholeFile(err);
  return result;
}

ServerProcess::ServerProcess(const std::string& database,
                             const std::vector<std::string>& extraArgs) {
  // Port 0 on both addresses lets the system pick free ports, which are then read from the log.
  // The 50 ms refresh keeps tests that wait for database changes short. Extra arguments come last.
  std::vector<std::string> args = {"--database",  database,         "serve",      "--listen",
                                   "127.0.0.1:0", "--threads",      "2",          "--refresh-ms",
                                   "50",          "--admin-listen", "127.0.0.1:0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::ofstream(dir_.File("in")).flush();
  pid_ = Spawn(args, dir_.File("in"), dir_.File("out"), dir_.File("err"));
  const std::string listening = "listening on 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string log = Log();
    // The port counts once the text after it has arrived too.
    if (const size_t at = log.find(listening); at != std::string::npos) {
      const size_t digits = at + listening.size();
      const size_t end = log.find_first_not_of("0123456789", digits);
      // A number counts only once a non-digit follows it, so a port still being written, such as
      // the 80 of 8080, is not taken.
      if (end != std::string::npos && end > digits) {
        port_ = std::stoi(log.substr(digits, end - digits));
        // Logged before the service's line, when it is served at all.
        const std::string monitoring = "monitoring (/metrics, /healthz) on 127.0.0.1:";
        if (const size_t admin = log.find(monitoring); admin != std::string::npos)
          adminPort_ = std::stoi(log.substr(admin + monitoring.size()));
        return;
      }
    }
    int status = 0;
    // A server that exits before listening leaves pid_ at -1, so Stop later does nothing.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServerProcess::~ServerProcess() { Stop(); }

std::string ServerProcess::Log() const { return ReadWholeFile(dir_.File("err")); }

int ServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends the whole request in one send and collects everything until the peer closes. A refused
// connection or a short send yields an empty reply, and MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE.
std::string RawExchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

EngineReply EngineQuery(int port, const std::string& pathAndQuery) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  EngineReply reply;
  reply.raw = RawExchange(
      port, "GET http://" + host + pathAndQuery + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
  // A reply without 200 OK, without a header end, or with a body DecodeReply rejects leaves ok
  // false and text empty, while raw keeps the bytes.
  const size_t status = reply.raw.find("200 OK");
  if (status == std::string::npos) return reply;
  const size_t blank = reply.raw.find("\r\n\r\n", status);
  if (blank == std::string::npos) return reply;
  std::string text;
  if (!DecodeReply(std::string_view(reply.raw).substr(blank + 4), &text)) return reply;
  reply.text = text.substr(0, text.find('\0'));
  reply.ok = true;
  return reply;
}

// Puts the URL-encoded key in place of the %s in the endpoint's default path, and appends the
// record ID only when that path ends in &p2=.
std::string EndpointQuery(int index, const std::string& key, int recordId) {
  std::string protectedKey;
  if (!EncodeKeyForUrl(key, &protectedKey)) throw std::runtime_error("key too long");
  std::string query = DefaultUrlPath(index);
  query.replace(query.find("%s"), 2, protectedKey);
  if (query.ends_with("&p2=")) query += std::to_string(recordId);
  return query;
}

}  // namespace sigspam::testing
