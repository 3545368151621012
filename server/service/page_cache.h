// Encoded reply bodies, kept until the data changes. One cache belongs to
// one generation of the data (see DefinitionsService); when the generation
// moves the whole cache is dropped, so no page outlives the data it was
// built from. Thread-safe.
#ifndef SIGSPAM_SERVER_SERVICE_PAGE_CACHE_H_
#define SIGSPAM_SERVER_SERVICE_PAGE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace sigspam::server {

class PageCache {
 public:
  // When the bodies would take more than `maxBytes`, the cache starts
  // over: distinct pages are few in practice (engines page the same way),
  // so this only bounds memory against unusual query patterns.
  explicit PageCache(size_t maxBytes) : maxBytes_(maxBytes) {}

  std::shared_ptr<const std::string> Find(uint64_t key) const;
  void Insert(uint64_t key, std::shared_ptr<const std::string> body);

 private:
  const size_t maxBytes_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<const std::string>> bodies_;
  size_t bytes_ = 0;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_SERVICE_PAGE_CACHE_H_
