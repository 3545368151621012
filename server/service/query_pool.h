// A few threads that run database queries for the event loops, so that a
// slow or stopped database never holds up a loop (and with it every
// connection of the loop, cached replies included).
//
// Each thread keeps its own connection, opened on first use and opened
// again after a failure. The queue is bounded: when the database cannot
// keep up, Submit refuses at once and the caller answers "busy" instead
// of letting requests pile up. A query still queued at its deadline is not
// run at all (its client was answered already).
//
// Submit may be called from any thread; Stop (also run by the destructor)
// waits for the queries that run and drops the queued ones, each told so.
#ifndef SIGSPAM_SERVER_SERVICE_QUERY_POOL_H_
#define SIGSPAM_SERVER_SERVICE_QUERY_POOL_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/status.h"
#include "server/db/store.h"

namespace sigspam::server {

class QueryPool {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs one query. `store` is an open connection, or null when none could
  // be opened (or the deadline passed, or the pool stopped): `status` then
  // says why. Returns false when the connection failed, so that the next
  // query opens a fresh one.
  using Query = std::function<bool(Store* store, const Status& status)>;

  QueryPool(std::string database, ConnectionOptions connectionOptions, int threads,
            size_t maxQueued);
  ~QueryPool();
  QueryPool(const QueryPool&) = delete;
  QueryPool& operator=(const QueryPool&) = delete;

  // Queues `query` to start before `deadline`; false when the queue is
  // full or the pool stopped (the query is then not run).
  bool Submit(Clock::time_point deadline, Query query);
  void Stop();

 private:
  struct Job {
    Clock::time_point deadline;
    Query query;
  };
  void Work();

  const std::string database_;
  const ConnectionOptions connectionOptions_;
  const size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_SERVICE_QUERY_POOL_H_
