#include "server/service/page_cache.h"

#include <mutex>

namespace sigspam::server {

std::shared_ptr<const std::string> PageCache::Find(uint64_t key) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = bodies_.find(key);
  return it == bodies_.end() ? nullptr : it->second;
}

void PageCache::Insert(uint64_t key, std::shared_ptr<const std::string> body) {
  const size_t charge = ChargeFor(*body);
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (bodies_.count(key)) return;
  if (bytes_ + charge > maxBytes_) {
    // Swapped out and freed after the lock: other loops need not wait
    // for thousands of frees.
    std::unordered_map<uint64_t, std::shared_ptr<const std::string>> old;
    old.swap(bodies_);
    bytes_ = 0;
    if (charge > maxBytes_) return;
    bytes_ += charge;
    bodies_.emplace(key, std::move(body));
    lock.unlock();
    return;
  }
  bytes_ += charge;
  bodies_.emplace(key, std::move(body));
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
