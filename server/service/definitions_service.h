// The definitions service: answers the engines' seven queries from the
// store, through a cache of encoded replies.
//
// Data changes reach a running service through the store's generation
// counter, which every write advances (admin commands write to the
// database directly, possibly from another machine): a refresher thread
// reads it every `refreshIntervalMs` and, when it moved, reloads the
// service keys and starts an empty reply cache. Until then the service
// answers from the previous state.
//
// Start and Stop belong to one thread; the handlers made by
// handlerFactory() run on the HTTP server's loops. They answer from the
// cache at once and hand every other query to a small pool of database
// threads (see QueryPool): a query that cannot start and finish within
// `queryTimeoutMs` is answered with 503, and cached replies keep flowing
// while the database is slow or down.
#ifndef SIGSPAM_SERVER_SERVICE_DEFINITIONS_SERVICE_H_
#define SIGSPAM_SERVER_SERVICE_DEFINITIONS_SERVICE_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/metrics_text.h"
#include "server/base/status.h"
#include "server/db/store.h"
#include "server/http/http_server.h"
#include "server/service/query_pool.h"

namespace sigspam::server {

// How `sigspam-server serve` runs the service (its command-line options).
struct DefinitionsServiceOptions {
  std::string database;  // see OpenDatabase
  int pageSize = 500;    // records per page of new definitions / IPs / removals
  int refreshIntervalMs = 1000;
  size_t cacheBytes = size_t{256} << 20;
  int queryThreads = 4;       // database connections serving uncached queries
  int queryTimeoutMs = 1500;  // answer (503 at the latest) within this time
  size_t maxQueuedQueries = 256;
};

class DefinitionsService {
 public:
  DefinitionsService();
  ~DefinitionsService();
  DefinitionsService(const DefinitionsService&) = delete;
  DefinitionsService& operator=(const DefinitionsService&) = delete;

  // Opens the database (bringing its schema up to date), loads the keys
  // and starts the refresher.
  Status Start(const DefinitionsServiceOptions& options);
  void Stop();

  // Makes the request handlers for the HTTP server.
  HandlerFactory handlerFactory();

  // Number of service keys loaded (for the start-up line).
  size_t keyCount() const;

  // The names of the HTTP routes the handlers report (the endpoints, in
  // order), for HttpServerOptions::routes.
  static std::vector<std::string> RouteNames();

  // What /healthz reports.
  struct Health {
    bool databaseReachable = false;          // the last look at the database worked
    int64_t generation = 0;                  // of the data being served
    double newestDefinitionAgeSeconds = -1;  // -1: no definitions
  };
  Health health() const;

  // The service's metrics, in the Prometheus text format.
  void WriteMetrics(MetricsText* out) const;

  // The reply cache of the current data: entries and bytes charged.
  size_t cacheEntries() const;
  size_t cacheBytes() const;

 private:
  struct State;
  class Handler;

  std::shared_ptr<const State> Current() const;
  // The service's connection limits: a stopped database fails fast.
  ConnectionOptions ConnectionLimits() const;
  // Reads the generation and renews the state when it moved.
  Status Refresh();
  void RefreshLoop();

  DefinitionsServiceOptions options_;
  std::shared_ptr<const State> state_;
  mutable std::mutex stateMutex_;

  std::unique_ptr<Store> refreshStore_;  // the refresher's connection
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::thread refresher_;
  std::unique_ptr<QueryPool> pool_;

  struct Histogram {
    static constexpr std::array<double, 12> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                       0.05,   0.1,   0.25,   0.5,   1,    2.5};
    void Observe(double seconds);
    std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets{};
    std::atomic<uint64_t> microseconds{0};
  };
  // Updated by the handlers and the query pool.
  struct Counters {
    std::atomic<uint64_t> refusedKeys{0};
    std::atomic<uint64_t> cacheHits{0};
    std::atomic<uint64_t> cacheMisses{0};
    std::atomic<uint64_t> queryErrors{0};
    std::array<std::atomic<uint64_t>, 7> recordsServed{};
    Histogram queryLatency;
  };
  Counters counters_;
  std::atomic<bool> databaseReachable_{false};
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_SERVICE_DEFINITIONS_SERVICE_H_
