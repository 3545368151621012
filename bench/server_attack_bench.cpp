// Attack driver for sigspam-server: replays, on loopback and bounded in
// time, the attacks the server must ride out, and reports for each what a
// well-behaved engine saw while it ran, side by side with a quiet baseline
// measured in the same run:
//
//   quiet baseline      the engine alone
//   reconnect flood     --flood-sockets idle connections from one address,
//                       each reopened as soon as the server closes it
//   spread flood        the same from 200 addresses (exercises shedding)
//   cache flood         up to --cache-keys requests with distinct p2 values
//                       and a valid key, pipelined on keep-alive connections
//   database stopped    PostgreSQL cut off (needs --database or
//                       SIGSPAM_TEST_POSTGRES_URL): up-to-date engines keep
//                       being answered, catching-up ones get 503
//
// The engine is up to date: it polls the two range queries, the pages
// past its newest record and one page it already has, one HTTP/1.0
// connection per query as the engine's client makes them. A reply counts
// as correct when it is "200 OK" and decodes to the expected text.
// Targets: correct share >= 99 %; the server's peak RSS within --cache-mb
// + 64 MB. /metrics is scraped after each scenario.
//
//   server_attack_bench [--seconds N] [--flood-sockets N] [--cache-keys N]
//                       [--cache-mb N] [--database postgresql://...]
//                       [--only "cache flood"]   (one scenario, e.g. the full
//                       four million keys with --seconds 120)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_memory.h"
#include "server/server_fixtures.h"
#include "server/tcp_relay.h"
#include "update/service_config.h"

namespace {

using sigspam::testing::EndpointQuery;
using sigspam::testing::EngineQuery;
using sigspam::testing::RawExchange;
using sigspam::testing::RunServerCommand;
using sigspam::testing::ServerProcess;
using sigspam::testing::TcpRelay;
using sigspam::testing::TestDatabase;
using Clock = std::chrono::steady_clock;
using sigspam::kBlockedIpRangeUrl;
using sigspam::kDefinitionRangeUrl;
using sigspam::kNewDefinitionsUrl;
using sigspam::kRemovedDefinitionsUrl;

constexpr char kKey[] = "5038271946";
constexpr int kDefinitions = 2000;

struct Options {
  double seconds = 10;
  int floodSockets = 10500;
  long cacheKeys = 4000000;
  int cacheMb = 16;
  std::string database;
  std::string only;  // run this scenario alone (its name as printed)
};

struct EngineResult {
  long asked = 0;
  long correct = 0;
  std::vector<double> latenciesMs;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

int Connect(int port, const std::string& source, bool blocking) {
  const int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &address.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// The up-to-date engine: polls until `stop`, one query at a time.
EngineResult RunEngine(int port, const std::atomic<bool>& stop) {
  struct Poll {
    std::string query;
    std::string expected;
  };
  std::vector<Poll> polls = {
      {EndpointQuery(kDefinitionRangeUrl, kKey), ""},
      {EndpointQuery(kBlockedIpRangeUrl, kKey), ""},
      {EndpointQuery(kNewDefinitionsUrl, kKey, kDefinitions), ""},
      {EndpointQuery(kRemovedDefinitionsUrl, kKey, 1), ""},
      {EndpointQuery(kNewDefinitionsUrl, kKey, kDefinitions - 10), ""},
  };
  for (Poll& poll : polls) poll.expected = EngineQuery(port, poll.query).text;
  EngineResult result;
  for (size_t i = 0; !stop; ++i) {
    const Poll& poll = polls[i % polls.size()];
    const auto start = Clock::now();
    const auto reply = EngineQuery(port, poll.query);
    result.latenciesMs.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++result.asked;
    if (reply.ok && reply.text == poll.expected) ++result.correct;
  }
  return result;
}

// Keeps `count` idle connections open from `sources`, reopening each one
// the server closes, until `stop`. Returns how many were reopened.
long RunReconnectFlood(int port, int count, const std::vector<std::string>& sources,
                       const std::atomic<bool>& stop) {
  const int epoll = epoll_create1(0);
  std::vector<int> fds(count, -1);
  auto open = [&](int i) {
    fds[i] = Connect(port, sources[i % sources.size()], false);
    if (fds[i] < 0) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &event);
  };
  for (int i = 0; i < count && !stop; ++i) open(i);
  long reopened = 0;
  epoll_event events[512];
  while (!stop) {
    const int n = epoll_wait(epoll, events, 512, 50);
    for (int e = 0; e < n; ++e) {
      const int i = static_cast<int>(events[e].data.u32);
      close(fds[i]);
      open(i);
      ++reopened;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i] < 0) open(i);  // out of ports or refused at connect
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  close(epoll);
  return reopened;
}

// Pipelines requests with distinct p2 values on a few keep-alive
// connections until `keys` were sent or `stop`. Returns the requests sent.
// Several connections at once, so that the full four million keys fit in
// a bounded run; each takes its share of the keys in batches.
long RunCacheFlood(int port, long keys, const std::atomic<bool>& stop) {
  constexpr int kConnections = 4;
  constexpr int kBatch = 200;
  std::atomic<long> claimed{0};
  std::atomic<long> sent{0};
  std::vector<std::thread> flooders;
  for (int c = 0; c < kConnections; ++c) {
    flooders.emplace_back([&, c] {
      std::mt19937 random(7 + c);
      std::uniform_int_distribution<int32_t> anyId(0, INT32_MAX);
      std::vector<char> buffer(1 << 16);
      while (!stop) {
        const long first = claimed.fetch_add(kBatch);
        if (first >= keys) break;
        const long count = std::min<long>(kBatch, keys - first);
        const int fd = Connect(port, "127.0.0.9", true);
        if (fd < 0) continue;
        timeval timeout{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // One batch of pipelined requests per connection; one in ten asks
        // a real page, the rest pages anywhere up to the largest ID.
        std::string batch;
        for (long i = 0; i < count; ++i) {
          const int32_t id = i % 10 == 0 ? anyId(random) % kDefinitions : anyId(random);
          batch +=
              "GET " + EndpointQuery(kNewDefinitionsUrl, kKey, id) + " HTTP/1.1\r\nHost: b\r\n\r\n";
        }
        batch += "GET /end HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
        send(fd, batch.data(), batch.size(), MSG_NOSIGNAL);
        while (!stop && recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
        close(fd);
        sent += count;
      }
    });
  }
  for (std::thread& flooder : flooders) flooder.join();
  return sent;
}

// A few figures from /metrics, to show they move.
std::string MetricsSummary(int adminPort) {
  const std::string reply = RawExchange(adminPort, "GET /metrics HTTP/1.0\r\n\r\n");
  std::map<std::string, double> sums;
  std::istringstream lines(reply.substr(reply.find("\r\n\r\n") + 4));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::string name = line.substr(0, line.find_first_of("{ "));
    const std::string label = line.find("{") != std::string::npos
                                  ? line.substr(line.find('{'), line.find('}') - line.find('{') + 1)
                                  : "";
    const double value = std::atof(line.substr(line.rfind(' ') + 1).c_str());
    if (name == "sigspam_requests_total") {
      sums[label.find("status=\"200\"") != std::string::npos ? "req200" : "reqOther"] += value;
    } else if (name == "sigspam_connections_refused_total" ||
               name == "sigspam_connections_shed_total" || name == "sigspam_cache_entries" ||
               name == "sigspam_cache_bytes" || name == "sigspam_database_query_errors_total") {
      sums[name.substr(8)] += value;
    }
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "requests 200=%.0f other=%.0f, cache %.0f entries/%.1f MB, refused %.0f, shed "
                "%.0f, db errors %.0f",
                sums["req200"], sums["reqOther"], sums["cache_entries"],
                sums["cache_bytes"] / 1048576.0, sums["connections_refused_total"],
                sums["connections_shed_total"], sums["database_query_errors_total"]);
  return text;
}

struct Row {
  std::string scenario;
  EngineResult engine;
  double peakRssMb = 0;
  std::string attack;
  std::string metrics;
};

void PrintRow(const Row& row, int cacheMb) {
  const double share =
      row.engine.asked ? 100.0 * static_cast<double>(row.engine.correct) / row.engine.asked : 0;
  std::printf("%-18s %8ld %8.2f%% %9.2f %9.2f %8.1f %-4s  %s\n", row.scenario.c_str(),
              row.engine.asked, share, Percentile(row.engine.latenciesMs, 0.5),
              Percentile(row.engine.latenciesMs, 0.99), row.peakRssMb,
              share >= 99.0 && row.peakRssMb <= cacheMb + 64 ? "ok" : "MISS", row.attack.c_str());
  std::printf("%-18s   metrics: %s\n", "", row.metrics.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds")
      options.seconds = std::atof(argv[i + 1]);
    else if (flag == "--flood-sockets")
      options.floodSockets = std::atoi(argv[i + 1]);
    else if (flag == "--cache-keys")
      options.cacheKeys = std::atol(argv[i + 1]);
    else if (flag == "--cache-mb")
      options.cacheMb = std::atoi(argv[i + 1]);
    else if (flag == "--database")
      options.database = argv[i + 1];
    else if (flag == "--only")
      options.only = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (options.database.empty() && std::getenv("SIGSPAM_TEST_POSTGRES_URL"))
    options.database = std::getenv("SIGSPAM_TEST_POSTGRES_URL");
  // This process holds the flood's sockets; the limit is raised here only.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur != RLIM_INFINITY &&
      files.rlim_cur < static_cast<rlim_t>(options.floodSockets) + 256) {
    options.floodSockets = static_cast<int>(files.rlim_cur) - 256;
    std::printf("(open-file limit %lu: flood scaled to %d sockets)\n",
                static_cast<unsigned long>(files.rlim_cur), options.floodSockets);
  }

  std::printf("%-18s %8s %9s %9s %9s %8s %-4s  %s\n", "scenario", "queries", "correct", "p50 ms",
              "p99 ms", "peak MB", "goal", "attack");
  auto scenario =
      [&](const std::string& name, const std::string& database,
          const std::function<std::string(int port, const std::atomic<bool>& stop)>& attack) {
        if (!options.only.empty() && options.only != name) return;
        std::string location = database;
        std::unique_ptr<TestDatabase> fresh;
        if (location.empty()) {
          fresh = std::make_unique<TestDatabase>("sqlite");
          location = fresh->location();
        }
        ServerProcess server(location, {"--cache-mb", std::to_string(options.cacheMb)});
        if (!server.started()) {
          std::printf("%-18s server did not start: %s\n", name.c_str(), server.Log().c_str());
          return;
        }
        std::atomic<bool> stop{false};
        Row row;
        row.scenario = name;
        std::string attackText;
        std::thread attacker([&] { attackText = attack(server.port(), stop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the attack under way
        std::atomic<bool> engineStop{false};
        std::thread engine([&] { row.engine = RunEngine(server.port(), engineStop); });
        std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
        engineStop = true;
        engine.join();
        row.metrics = MetricsSummary(server.adminPort());
        stop = true;
        attacker.join();
        row.attack = attackText;
        row.peakRssMb = static_cast<double>(sigspam::bench::PeakResidentBytes(server.pid())) /
                        (1024.0 * 1024.0);
        server.Stop();
        PrintRow(row, options.cacheMb);
      };

  // Every scenario starts from the same data, in a database of its own.
  auto fill = [](const std::string& location) {
    std::string file;
    for (int i = 0; i < kDefinitions; ++i)
      file += "," + std::to_string(i + 1) + "^@^fragment" + std::to_string(i) +
              "~|~,0,0,0,0,2024-01-01{[]}\n";
    sigspam::testing::TempDir dir;
    const std::string path = dir.File("defs.txt");
    std::ofstream(path) << file;
    RunServerCommand({"--database", location, "keys", "add", "acme"}, kKey);
    RunServerCommand({"--database", location, "definitions", "import", path});
  };
  auto sqlite = [&]() {
    auto database = std::make_shared<TestDatabase>("sqlite");
    fill(database->location());
    return database;
  };

  {
    auto db = sqlite();
    scenario("quiet baseline", db->location(), [](int, const std::atomic<bool>& stop) {
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return std::string("none");
    });
  }
  {
    auto db = sqlite();
    scenario("reconnect flood", db->location(), [&](int port, const std::atomic<bool>& stop) {
      const long reopened = RunReconnectFlood(port, options.floodSockets, {"127.0.0.2"}, stop);
      return std::to_string(options.floodSockets) + " sockets from 1 address, " +
             std::to_string(reopened) + " reopened";
    });
  }
  {
    auto db = sqlite();
    std::vector<std::string> sources;
    for (int i = 0; i < 200; ++i) sources.push_back("127.0.3." + std::to_string(i + 1));
    scenario("spread flood", db->location(), [&](int port, const std::atomic<bool>& stop) {
      const long reopened = RunReconnectFlood(port, options.floodSockets, sources, stop);
      return std::to_string(options.floodSockets) + " sockets from 200 addresses, " +
             std::to_string(reopened) + " reopened";
    });
  }
  {
    auto db = sqlite();
    scenario("cache flood", db->location(), [&](int port, const std::atomic<bool>& stop) {
      const long sent = RunCacheFlood(port, options.cacheKeys, stop);
      return std::to_string(sent) + " distinct-p2 requests sent";
    });
  }
  if (!options.only.empty() && options.only != "database stopped") return 0;
  if (options.database.empty()) {
    std::printf(
        "%-18s skipped: give --database postgresql://... (or set "
        "SIGSPAM_TEST_POSTGRES_URL)\n",
        "database stopped");
    return 0;
  }
  {
    // The server reaches PostgreSQL through a relay that is cut off once
    // the engine has its replies cached.
    setenv("SIGSPAM_TEST_POSTGRES_URL", options.database.c_str(), 1);
    TestDatabase database("postgres");
    fill(database.location());
    const std::string& url = database.location();
    const size_t at = url.find("@127.0.0.1:");
    if (at == std::string::npos) {
      std::printf("database stopped   skipped: the database is not on 127.0.0.1\n");
      return 0;
    }
    const size_t portEnd = url.find('/', at);
    const int databasePort = std::atoi(url.substr(at + 11, portEnd - at - 11).c_str());
    TcpRelay relay(databasePort);
    const std::string throughRelay =
        url.substr(0, at + 11) + std::to_string(relay.port()) + url.substr(portEnd);
    scenario("database stopped", throughRelay, [&](int port, const std::atomic<bool>& stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the engine warms up
      relay.SetMode(TcpRelay::Mode::kStopped);
      // Engines catching up ask pages that are not cached.
      long asked = 0, unavailable = 0, slow = 0;
      for (int id = 0; !stop; id = (id + 7) % (kDefinitions - 20)) {
        const auto start = Clock::now();
        const auto reply = EngineQuery(port, EndpointQuery(kNewDefinitionsUrl, kKey, id));
        ++asked;
        if (reply.raw.starts_with("HTTP/1.0 503")) ++unavailable;
        if (Clock::now() - start > std::chrono::seconds(2)) ++slow;
      }
      relay.SetMode(TcpRelay::Mode::kForwarding);
      return std::to_string(asked) + " uncached queries, " + std::to_string(unavailable) +
             " answered 503, " + std::to_string(slow) + " took over 2 s";
    });
  }
  return 0;
}
