/*
 * Runs queries on worker threads fed by one deque under a mutex and condition variable. Submit
 * queues a job and wakes one worker. Stop marks the pool stopping, fails the queued jobs on the
 * caller's thread with a null store, then joins the workers.
 */
#include "server/service/query_pool.h"

namespace sigspam::server {

QueryPool::QueryPool(std::string database, ConnectionOptions connectionOptions, int threads,
                     size_t maxQueued)
    : database_(std::move(database)), connectionOptions_(connectionOptions), maxQueued_(maxQueued) {
  // At least one worker starts, even when `threads` is zero or negative.
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { Work(); });
}

QueryPool::~QueryPool() { Stop(); }

bool QueryPool::Submit(Clock::time_point deadline, Query query) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || jobs_.size() >= maxQueued_) return false;
    jobs_.push_back({deadline, std::move(query)});
  }
  ready_.notify_one();
  return true;
}

void QueryPool::Stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  ready_.notify_all();
  for (Job& job : dropped) job.query(nullptr, Status::Error("the server is stopping"));
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void QueryPool::Work() {
  std::unique_ptr<Store> store;
  while (true) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Once stopping, the queue stays empty: Stop takes every queued job and Submit refuses new
      // ones, so the worker exits.
      if (jobs_.empty()) return;  // stopping
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // An expired job is answered without opening a connection.
    if (Clock::now() >= job.deadline) {
      job.query(nullptr, Status::Error("the query waited past its deadline"));
      continue;
    }
    Status s;
    if (!store) s = Store::Open(database_, connectionOptions_, &store);
    // A failed open still runs the query, with a null store and the open error; the next job tries
    // the open again.
    if (!s.ok()) store.reset();
    if (!job.query(store.get(), s)) store.reset();
  }
}

}  // namespace sigspam::server
