/*
 * Looks up and stores encoded pages under one shared mutex: Find and the size reads share it, and
 * Insert holds it alone. Instead of evicting single entries, Insert empties the whole map once the
 * next page would exceed the budget.
 */
#include "server/service/page_cache.h"

#include <mutex>

namespace sigspam::server {

std::shared_ptr<const std::string> PageCache::Find(uint64_t key, uint32_t* records) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = bodies_.find(key);
  if (it == bodies_.end()) return nullptr;
  if (records) *records = it->second.records;
  return it->second.body;
}

void PageCache::Insert(uint64_t key, std::shared_ptr<const std::string> body, uint32_t records) {
  // The charge is computed before locking, so the writer lock is not held while it is worked out.
  const size_t charge = ChargeFor(*body);
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // With a duplicate key the first body is kept, and the new one is dropped without being charged.
  if (bodies_.count(key)) return;
  if (bytes_ + charge > maxBytes_) {
    // Swapped out and freed after the lock: other loops need not wait
    // for thousands of frees.
    std::unordered_map<uint64_t, Page> old;
    old.swap(bodies_);
    bytes_ = 0;
    // For example, with maxBytes_ 1000, bytes_ 900 and a charge of 200, the map is emptied and the
    // page is stored at 200. A charge over 1000 leaves the cache empty.
    if (charge > maxBytes_) return;
    bytes_ += charge;
    bodies_.emplace(key, Page{std::move(body), records});
    lock.unlock();
    return;
  }
  bytes_ += charge;
  bodies_.emplace(key, Page{std::move(body), records});
}

size_t PageCache::entries() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return bodies_.size();
}

size_t PageCache::bytes() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return bytes_;
}

}  // namespace sigspam::server
