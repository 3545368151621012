// Load driver for the definitions server: requests per second on loopback
// for 50 engines polling at once.
//
// Stores 100,000 definitions and 20,000 blocked IPs in a fresh SQLite
// database, runs the service in this process, and drives it with
// `--clients` concurrent connections made the way the engine makes them
// (one HTTP/1.0 GET with the absolute URL per connection, read until the
// server closes). Scenarios:
//   up-to-date polls  what engines that have everything ask all day: the
//                     four paging endpoints above the newest record (empty
//                     replies) and the two range queries
//   full pages        pages of 500 definitions, from the first to the last
//   ... (no cache)    the same with the reply cache turned off, to show
//                     what the cache is worth
//
//   server_bench [--seconds N] [--clients N] [--threads N] [--database URL]
//
// --database runs on an empty database of your choice (a postgresql://
// URL, say) instead of a temporary SQLite file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/db/store.h"
#include "server/http/http_server.h"
#include "server/service/definitions_service.h"
#include "storage/key_encoding.h"
#include "storage/reply_decoding.h"
#include "update/service_config.h"

namespace {

using sigspam::server::BlockedIpRow;
using sigspam::server::DefinitionRow;
using Clock = std::chrono::steady_clock;

// Populate registers this key with the store under the name "bench", and Request encodes it into
// every URL, so changing it here changes both sides together.
constexpr char kKey[] = "5038271946";
constexpr int kDefinitions = 100000;
constexpr int kBlockedIps = 20000;
// Given to the service as its page size; the page walk in main splits the stored definitions into
// requests of this many records each.
constexpr int kPageSize = 500;

// requests counts only connections whose reply began with the 200 status line; failures are
// counted separately. bytes adds up every byte received on successful connections, headers
// included. latenciesMs holds one entry per success, measured from socket creation until the
// server closed.
struct Result {
  long requests = 0;
  long failures = 0;
  double seconds = 0;
  double bytes = 0;
  std::vector<double> latenciesMs;
};

// Keeps `clients` requests in flight on one epoll loop until `seconds`
// have passed; next() gives the request text of each new connection.
Result Drive(int port, int clients, double seconds,
             const std::function<const std::string&(long)>& next) {
  const int epoll = epoll_create1(0);
  // Per-connection state. head keeps at most the first 15 reply bytes and stays NUL-terminated,
  // because all 16 bytes start zeroed and byte 15 is never written; the status check reads it as a
  // C string.
  struct Slot {
    int fd = -1;
    const std::string* request = nullptr;
    size_t sent = 0;
    size_t received = 0;
    char head[16] = {};
    Clock::time_point start;
  };
  // The epoll data field carries the slot index. A finished slot is reused in place for the next
  // connection.
  std::vector<Slot> slots(clients);
  Result result;
  long issued = 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // Resets the slot and starts a non-blocking connect. The socket is registered for EPOLLOUT, so
  // its first event arrives once the connect has settled and sending can begin. issued gives
  // next() a running count, so each scenario cycles through its request list in order.
  auto open = [&](int index) {
    Slot& slot = slots[index];
    slot = Slot();
    slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Only a pointer to the returned string is kept, so next() must return a string that outlives
    // the connection; the callers return elements of polls and pages.
    slot.request = &next(issued++);
    slot.start = Clock::now();
    connect(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);  // EINPROGRESS
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u32 = static_cast<uint32_t>(index);
    epoll_ctl(epoll, EPOLL_CTL_ADD, slot.fd, &event);
  };

  const Clock::time_point begin = Clock::now();
  // Only new connections stop at this deadline. Connections already open run to completion, so
  // result.seconds can slightly exceed the requested duration.
  const Clock::time_point end =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int i = 0; i < clients; ++i) open(i);
  int inFlight = clients;
  epoll_event events[256];
  char buffer[1 << 16];
  // The loop ends only after every slot has finished a connection past the deadline. The
  // one-second timeout just lets an idle wait return and loop again.
  while (inFlight > 0) {
    const int n = epoll_wait(epoll, events, 256, 1000);
    for (int e = 0; e < n; ++e) {
      const int index = static_cast<int>(events[e].data.u32);
      Slot& slot = slots[index];
      bool done = false, failed = false;
      // A slot stays in the sending phase until the whole request has gone out. A failed connect
      // surfaces here as a send error other than EAGAIN.
      if (slot.sent < slot.request->size()) {
        const ssize_t sent = send(slot.fd, slot.request->data() + slot.sent,
                                  slot.request->size() - slot.sent, MSG_NOSIGNAL);
        if (sent < 0) {
          failed = errno != EAGAIN;
          done = failed;
        } else {
          slot.sent += static_cast<size_t>(sent);
          // Once everything is sent, the interest switches to EPOLLIN, so writable events stop
          // waking this slot.
          if (slot.sent == slot.request->size()) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = static_cast<uint32_t>(index);
            epoll_ctl(epoll, EPOLL_CTL_MOD, slot.fd, &event);
          }
        }
      } else {
        // Drains the socket until it would block. The server closes the connection to end an
        // HTTP/1.0 reply, so recv returning 0 marks a complete response.
        while (true) {
          const ssize_t got = recv(slot.fd, buffer, sizeof buffer, 0);
          if (got > 0) {
            // Copies only into the unfilled part of head. Example: a first read of 10 bytes copies
            // 10; a second read of 100 copies min(100, 15 − 10) = 5.
            if (slot.received < sizeof slot.head - 1) {
              std::memcpy(slot.head + slot.received, buffer,
                          std::min(static_cast<size_t>(got), sizeof slot.head - 1 - slot.received));
            }
            slot.received += static_cast<size_t>(got);
            continue;
          }
          if (got == 0) {
            done = true;
            // Any status line other than exactly "HTTP/1.0 200 OK" counts as a failure, even if a
            // body arrived.
            failed = std::strncmp(slot.head, "HTTP/1.0 200 OK", 15) != 0;
          } else if (errno != EAGAIN) {
            // EAGAIN only means more data is still to come, so the slot waits for its next event.
            done = failed = true;
          }
          break;
        }
      }
      if (!done) continue;
      close(slot.fd);
      const Clock::time_point now = Clock::now();
      if (failed) {
        ++result.failures;
      } else {
        ++result.requests;
        result.bytes += static_cast<double>(slot.received);
        result.latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(now - slot.start).count());
      }
      // After the deadline a finished slot is retired instead of reopened, and inFlight counts
      // down towards zero.
      if (now < end) {
        open(index);
      } else {
        --inFlight;
      }
    }
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  close(epoll);
  return result;
}

// Builds the text one engine connection sends: an absolute URL in the request line plus a Host
// header. The "%s" in the endpoint template is replaced with the encoded key. recordId is appended
// only to templates ending in "&p2=", so range queries ignore the 0 passed for them.
std::string Request(int port, int endpoint, int recordId) {
  std::string protectedKey;
  sigspam::EncodeKeyForUrl(kKey, &protectedKey);
  std::string query = sigspam::DefaultUrlPath(endpoint);
  query.replace(query.find("%s"), 2, protectedKey);
  if (query.ends_with("&p2=")) query += std::to_string(recordId);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return "GET http://" + host + query + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
}

// Sends one request and returns the decoded body ("" on failure).
std::string DecodedReply(int port, const std::string& request) {
  // A blocking socket that reads until the server closes. If "200 OK" is absent, find gives npos,
  // the search for the blank line from npos also gives npos, and the function returns "".
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const size_t blank = reply.find("\r\n\r\n", reply.find("200 OK"));
  std::string text;
  if (blank == std::string::npos || !sigspam::DecodeReply(reply.substr(blank + 4), &text))
    return "";
  return text;
}

// Opens the store, then fills it with data from a fixed seed (42), so every run stores the same
// rows.
bool Populate(const std::string& database) {
  std::unique_ptr<sigspam::server::Store> store;
  sigspam::server::Status s = sigspam::server::Store::Open(database, &store);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return false;
  }
  static const char* kWords[] = {"cheap",          "pills",       "viagra",         "casino",
                                 "mortgage",       "winner",      "unsubscribe",    "clickhere",
                                 "freegift",       "lowestprice", "onlinepharmacy", "refinance",
                                 "replicawatches", "bestoffer",   "limitedtime",    "actnow"};
  std::mt19937 random(42);
  std::vector<DefinitionRow> definitions(kDefinitions);
  for (int i = 0; i < kDefinitions; ++i) {
    DefinitionRow& row = definitions[i];
    // Each signature has four segments of offset, "^@^", word plus number, and "~|~". Offsets
    // start at 10–59 and grow by 30–229 per segment; for example offset 23, "casino" and 417 give
    // "23^@^casino417~|~".
    int offset = 10 + static_cast<int>(random() % 50);
    for (int segment = 0; segment < 4; ++segment) {
      row.signature += std::to_string(offset) + "^@^" + kWords[random() % 16] +
                       std::to_string(random() % 1000) + "~|~";
      offset += 30 + static_cast<int>(random() % 200);
    }
    row.attributes = {static_cast<int32_t>(random() % 10), 0, 0, 0};
    row.dateText = "2024-05-01";
  }
  std::vector<BlockedIpRow> ips(kBlockedIps);
  for (int i = 0; i < kBlockedIps; ++i) {
    ips[i].address = "10." + std::to_string(i / (254 * 254)) + "." +
                     std::to_string(i / 254 % 254 + 1) + "." + std::to_string(i % 254 + 1);
    ips[i].dateText = "2024-05-01";
  }
  if (!(s = store->AddDefinitions(&definitions)).ok() || !(s = store->AddBlockedIps(&ips)).ok() ||
      !(s = store->AddKey("bench", kKey)).ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return false;
  }
  // Once all the adds have succeeded, only this removal's status decides Populate's result.
  std::vector<int32_t> removed = {17, 4711, 99999};
  sigspam::server::RemovalSummary summary;
  return store->RemoveDefinitions(removed, &summary).ok();
}

// Takes the Result by value, so sorting here leaves the caller's copy as it was.
void PrintRow(const char* name, Result result) {
  std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
  // Picks the entry at index floor(p × (n − 1)). With 1000 samples, p99 is index floor(989.01) =
  // 989; an empty list gives 0.
  auto percentile = [&](double p) {
    return result.latenciesMs.empty()
               ? 0.0
               : result.latenciesMs[static_cast<size_t>(p * (result.latenciesMs.size() - 1))];
  };
  std::printf("| %-28s | %9ld | %8ld | %9.0f | %7.2f | %7.2f | %8.1f |\n", name, result.requests,
              result.failures, result.requests / result.seconds, percentile(0.5), percentile(0.99),
              result.bytes / result.seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  int clients = 50;
  int threads = 2;
  std::string chosenDatabase;
  // Arguments are read as name/value pairs. Unknown names and a trailing lone argument are
  // ignored, and atoi/atof turn non-numbers into 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else if (name == "--clients")
      clients = std::atoi(argv[i + 1]);
    else if (name == "--threads")
      threads = std::atoi(argv[i + 1]);
    else if (name == "--database")
      chosenDatabase = argv[i + 1];
  }
  // The temporary directory is created even when --database is given. RemoveDir deletes it on
  // every return from main that comes after this point.
  std::string dir = (std::filesystem::temp_directory_path() / "sigspam-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { std::filesystem::remove_all(path); }
  } removeDir{dir};
  const std::string database = chosenDatabase.empty() ? dir + "/bench.db" : chosenDatabase;
  const Clock::time_point loadStart = Clock::now();
  if (!Populate(database)) return 1;
  std::printf("stored %d definitions and %d blocked IPs in %.1f s (%s)\n", kDefinitions,
              kBlockedIps, std::chrono::duration<double>(Clock::now() - loadStart).count(),
              chosenDatabase.empty() ? "SQLite" : "the given database");
  std::printf("%d concurrent clients, %d server threads, %.0f s per scenario\n\n", clients, threads,
              seconds);
  std::printf("| %-28s | %9s | %8s | %9s | %7s | %7s | %8s |\n", "scenario", "requests", "failures",
              "req/s", "p50 ms", "p99 ms", "MB/s");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(),
              std::string(11, '-').c_str(), std::string(10, '-').c_str(),
              std::string(11, '-').c_str(), std::string(9, '-').c_str(),
              std::string(9, '-').c_str(), std::string(10, '-').c_str());

  // Two passes over the same database, each with a fresh service and server: first with a 256 MiB
  // reply cache, then with none. Port 0 lets the kernel pick a free port, which is read back
  // through http.port().
  for (bool cached : {true, false}) {
    sigspam::server::DefinitionsServiceOptions service;
    service.database = database;
    service.pageSize = kPageSize;
    service.cacheBytes = cached ? size_t{256} << 20 : 0;
    sigspam::server::DefinitionsService definitions;
    sigspam::server::HttpServer http;
    sigspam::server::HttpServerOptions httpOptions;
    httpOptions.listen = "127.0.0.1:0";
    httpOptions.threads = threads;
    sigspam::server::Status s = definitions.Start(service);
    if (s.ok()) s = http.Start(httpOptions, definitions.handlerFactory());
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 1;
    }
    const int port = http.port();

    // Where an up-to-date engine stands, from the range replies.
    const std::string definitionRange =
        DecodedReply(port, Request(port, sigspam::kDefinitionRangeUrl, 0));
    const std::string ipRange = DecodedReply(port, Request(port, sigspam::kBlockedIpRangeUrl, 0));
    // Each range reply is read as "A,B": for "120,7", max becomes 120 and position 7. Without a
    // comma, find yields npos, npos + 1 wraps to 0, and the second atoi reads from the start
    // again.
    const int maxDefinition = std::atoi(definitionRange.c_str());
    const int definitionPosition =
        std::atoi(definitionRange.c_str() + definitionRange.find(',') + 1);
    const int maxIp = std::atoi(ipRange.c_str());
    const int ipPosition = std::atoi(ipRange.c_str() + ipRange.find(',') + 1);
    // Each paging request asks for records after the newest one, so the replies are empty. The two
    // range queries are repeated as they are.
    const std::vector<std::string> polls = {
        Request(port, sigspam::kNewDefinitionsUrl, maxDefinition),
        Request(port, sigspam::kRemovedDefinitionsUrl, definitionPosition),
        Request(port, sigspam::kNewBlockedIpsUrl, maxIp),
        Request(port, sigspam::kRemovedBlockedIpsUrl, ipPosition),
        Request(port, sigspam::kDefinitionRangeUrl, 0),
        Request(port, sigspam::kBlockedIpRangeUrl, 0),
    };
    // The record IDs an engine pages from, starting with nothing.
    std::vector<std::string> pages;
    // Pages through from ID 0. The request that returned the empty reply (two characters or fewer)
    // is dropped, so pages holds only non-empty ones. The next start is the number after the last
    // "{[]}", found searching back from five characters before the end; if there is none, the
    // number is read from the start of the text.
    for (int after = 0;;) {
      pages.push_back(Request(port, sigspam::kNewDefinitionsUrl, after));
      const std::string text = DecodedReply(port, pages.back());
      if (text.size() <= 2) {
        pages.pop_back();
        break;
      }
      const size_t lastRecord = text.rfind("{[]}", text.size() - 5);
      after = std::atoi(text.c_str() + (lastRecord == std::string::npos ? 0 : lastRecord + 4));
    }
    // The range replies and page count are printed only once, in the cached pass; both passes
    // build the same request lists.
    if (cached) {
      std::printf("(range replies \"%s\" and \"%s\", %zu full pages of definitions)\n",
                  definitionRange.c_str(), ipRange.c_str(), pages.size());
      const Result result = Drive(port, clients, seconds, [&](long i) -> const std::string& {
        return polls[i % polls.size()];
      });
      PrintRow("up-to-date polls", result);
      PrintRow("full 500-record pages",
               Drive(port, clients, seconds,
                     [&](long i) -> const std::string& { return pages[i % pages.size()]; }));
    } else {
      PrintRow("up-to-date polls (no cache)",
               Drive(port, clients, seconds,
                     [&](long i) -> const std::string& { return polls[i % polls.size()]; }));
      PrintRow("full pages (no cache)",
               Drive(port, clients, seconds,
                     [&](long i) -> const std::string& { return pages[i % pages.size()]; }));
    }
    // Stopped in the reverse order of starting, since the HTTP server's handlers came from the
    // service.
    http.Stop();
    definitions.Stop();
  }
  return 0;
}
