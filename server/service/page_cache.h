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
  // What one entry costs besides its body's characters: the map node and
  // its bucket, the shared string with its control block, and the
  // allocator's header on each of those blocks. Charging it keeps a flood
  // of tiny (even empty) pages within the budget too.
  static constexpr size_t kEntryOverheadBytes = 160;

  // When the entries would take more than `maxBytes`, the cache starts
  // over: distinct pages are few in practice (engines page the same way),
  // so this only bounds memory against unusual query patterns.
  explicit PageCache(size_t maxBytes) : maxBytes_(maxBytes) {}

  // `records` is what the page holds, for the count of records served.
  std::shared_ptr<const std::string> Find(uint64_t key, uint32_t* records = nullptr) const;
  void Insert(uint64_t key, std::shared_ptr<const std::string> body, uint32_t records = 0);

  // What the cache holds now: entries, and the bytes charged for them.
  size_t entries() const;
  size_t bytes() const;

  // The bytes one entry with this body is charged.
  static size_t ChargeFor(const std::string& body) { return body.capacity() + kEntryOverheadBytes; }

 private:
  const size_t maxBytes_;
  mutable std::shared_mutex mutex_;
  struct Page {
    std::shared_ptr<const std::string> body;
    uint32_t records = 0;
  };
  std::unordered_map<uint64_t, Page> bodies_;
  size_t bytes_ = 0;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_SERVICE_PAGE_CACHE_H_
