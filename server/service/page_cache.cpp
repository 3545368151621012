#include "server/service/page_cache.h"

#include <mutex>

namespace sigspam::server {

std::shared_ptr<const std::string> PageCache::Find(uint64_t key) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = bodies_.find(key);
  return it == bodies_.end() ? nullptr : it->second;
}

void PageCache::Insert(uint64_t key, std::shared_ptr<const std::string> body) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (bodies_.count(key)) return;
  if (bytes_ + body->size() > maxBytes_) {
    bodies_.clear();
    bytes_ = 0;
    if (body->size() > maxBytes_) return;
  }
  bytes_ += body->size();
  bodies_.emplace(key, std::move(body));
}

}  // namespace sigspam::server
