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

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_SERVICE_DEFINITIONS_SERVICE_H_
