#include "server/service/definitions_service.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <unordered_set>
#include <vector>

#include "server/base/server_log.h"
#include "server/records/reply_text.h"
#include "server/service/endpoints.h"
#include "server/service/key_verifier.h"
#include "server/service/page_cache.h"
#include "server/service/pages.h"
#include "server/service/query_pool.h"
#include "storage/reply_decoding.h"

namespace sigspam::server {

// Everything a request needs from one generation of the data.
struct DefinitionsService::State {
  State(int64_t g, size_t cacheBytes) : generation(g), cache(cacheBytes) {}
  int64_t generation;
  IdRanges ranges;  // read with the keys, after the generation
  std::unique_ptr<KeyVerifier> keys;
  mutable PageCache cache;  // filled by the handlers while the state is current
};

namespace {

// Parses p2: an optional minus sign and decimal digits within 32 bits.
// Engines only send what their 32-bit record IDs hold.
bool ParseRecordIdParameter(const std::string& text, int32_t* value) {
  if (text.empty()) {
    *value = 0;
    return true;
  }
  int64_t parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size() || parsed < INT32_MIN ||
      parsed > INT32_MAX)
    return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

// The highest record ID of a paging endpoint as the state read it: every
// p2 past it gets the same empty page.
int32_t HighestPagedId(Endpoint endpoint, const IdRanges& ranges) {
  switch (endpoint) {
    case Endpoint::kNewDefinitions:
      return ranges.definitionMax;
    case Endpoint::kRemovedDefinitions:
      return ranges.definitionRemovalPosition;
    case Endpoint::kNewBlockedIps:
      return ranges.ipMax;
    case Endpoint::kRemovedBlockedIps:
      return ranges.ipRemovalPosition;
    default:
      return 0;
  }
}

std::shared_ptr<const std::string> Shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

LogLimiter& RefusalLog() {
  static LogLimiter limiter(20, std::chrono::seconds(60));
  return limiter;
}

LogLimiter& DatabaseErrorLog() {
  static LogLimiter limiter(10, std::chrono::seconds(60));
  return limiter;
}

}  // namespace

class DefinitionsService::Handler final : public RequestHandler {
 public:
  explicit Handler(DefinitionsService* service)
      : service_(service),
        invalidKeyBody_(Shared(EncodeReply(kInvalidKeyReply))),
        emptyPageBody_(Shared(EncodeReply(""))) {}

  HttpResponse Handle(const RequestHead& head, const sockaddr_storage& peer,
                      const DeferredReply& later) override {
    Endpoint endpoint;
    if (!FindEndpoint(head.path, &endpoint)) return {404, nullptr};
    const std::shared_ptr<const State> state = service_->Current();

    std::string key;
    const bool hasKey = FindQueryParameter(head.query, "p0", &key) && !key.empty();
    if (!hasKey || !state->keys->Accepts(key)) {
      // The key itself is a secret: only the client and the endpoint go
      // into the log.
      RefusalLog().Log("refused a query for " + std::string(EndpointName(endpoint)) + " from " +
                       PeerAddressText(peer) + ": " +
                       (hasKey ? "unknown service key" : "no service key"));
      return {200, invalidKeyBody_};
    }

    int32_t after = 0;
    if (EndpointPages(endpoint)) {
      std::string text;
      if (FindQueryParameter(head.query, "p2", &text) && !ParseRecordIdParameter(text, &after)) {
        return {400, Shared("p2 must be a decimal record ID\n")};
      }
      if (after < 0) after = 0;
      // The client chooses p2: were each value a page of its own, a run of
      // distinct values past the end would fill the cache with empty pages.
      // A client at the end itself (p2 equal to the highest ID read) still
      // gets its page from the database, once per state: that is the poll
      // of every up-to-date engine, and records written since the state
      // was read must reach it without waiting for the next refresh.
      if (after > HighestPagedId(endpoint, state->ranges)) return {200, emptyPageBody_};
    }
    const uint64_t cacheKey =
        (static_cast<uint64_t>(endpoint) << 32) | static_cast<uint32_t>(after);
    if (auto body = state->cache.Find(cacheKey)) return {200, std::move(body)};

    // Not cached: the query runs on the pool, and the loop goes on serving
    // its other connections meanwhile.
    const int pageSize = service_->options_.pageSize;
    const auto deadline =
        QueryPool::Clock::now() + std::chrono::milliseconds(service_->options_.queryTimeoutMs);
    const bool queued = service_->pool_->Submit(
        deadline,
        [state, endpoint, after, cacheKey, pageSize, later](Store* store, const Status& status) {
          std::string text;
          Status s = store ? BuildReplyText(store, endpoint, after, pageSize, &text) : status;
          if (!s.ok()) {
            // Engines retry failed queries; the pool opens a fresh
            // connection next time, which gets past a restarted database.
            DatabaseErrorLog().Log("cannot answer a query for " +
                                   std::string(EndpointName(endpoint)) + ": " + s.message());
            later.Send({503, nullptr});
            return false;
          }
          auto body = Shared(EncodeReply(text));
          state->cache.Insert(cacheKey, body);
          later.Send({200, std::move(body)});
          return true;
        });
    if (!queued) {
      DatabaseErrorLog().Log("cannot answer a query for " + std::string(EndpointName(endpoint)) +
                             ": too many queries are waiting for the database");
      return {503, nullptr};
    }
    return HttpResponse::Deferred();
  }

 private:
  DefinitionsService* service_;
  const std::shared_ptr<const std::string> invalidKeyBody_;
  const std::shared_ptr<const std::string> emptyPageBody_;
};

DefinitionsService::DefinitionsService() = default;

DefinitionsService::~DefinitionsService() { Stop(); }

Status DefinitionsService::Start(const DefinitionsServiceOptions& options) {
  options_ = options;
  if (options_.pageSize < 1) return Status::Error("the page size must be at least 1");
  if (options_.queryThreads < 1) return Status::Error("at least one query thread is needed");
  Status s = Store::Open(options_.database, ConnectionLimits(), &refreshStore_);
  if (!s.ok()) return s;
  s = Refresh();
  if (!s.ok()) return s;
  stopping_ = false;
  pool_ = std::make_unique<QueryPool>(options_.database, ConnectionLimits(), options_.queryThreads,
                                      options_.maxQueuedQueries);
  refresher_ = std::thread([this] { RefreshLoop(); });
  return Status::Ok();
}

void DefinitionsService::Stop() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (refresher_.joinable()) refresher_.join();
  refreshStore_.reset();
  if (pool_) pool_->Stop();
}

HandlerFactory DefinitionsService::handlerFactory() {
  return [this] { return std::make_unique<Handler>(this); };
}

size_t DefinitionsService::keyCount() const {
  auto state = Current();
  return state ? state->keys->size() : 0;
}

size_t DefinitionsService::cacheEntries() const {
  auto state = Current();
  return state ? state->cache.entries() : 0;
}

size_t DefinitionsService::cacheBytes() const {
  auto state = Current();
  return state ? state->cache.bytes() : 0;
}

std::shared_ptr<const DefinitionsService::State> DefinitionsService::Current() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return state_;
}

ConnectionOptions DefinitionsService::ConnectionLimits() const {
  ConnectionOptions limits;
  limits.connectTimeoutSeconds = 2;
  limits.statementTimeoutMs = std::max(1000, options_.queryTimeoutMs);
  limits.busyTimeoutMs = options_.queryTimeoutMs;
  return limits;
}

Status DefinitionsService::Refresh() {
  if (!refreshStore_) {
    Status s = Store::Open(options_.database, ConnectionLimits(), &refreshStore_);
    if (!s.ok()) return s;
  }
  int64_t generation = 0;
  Status s = refreshStore_->Generation(&generation);
  if (!s.ok()) {
    refreshStore_.reset();
    return s;
  }
  auto current = Current();
  if (current && current->generation == generation) return Status::Ok();
  // The keys are read after the generation: a change that lands in
  // between moves the generation again and is picked up next time.
  auto next = std::make_shared<State>(generation, options_.cacheBytes);
  std::vector<StoredKeyHash> keys;
  s = refreshStore_->KeyHashes(&keys);
  if (!s.ok()) {
    refreshStore_.reset();
    return s;
  }
  next->keys = std::make_unique<KeyVerifier>(std::move(keys));
  s = refreshStore_->Ranges(&next->ranges);
  if (!s.ok()) {
    refreshStore_.reset();
    return s;
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  state_ = std::move(next);
  return Status::Ok();
}

void DefinitionsService::RefreshLoop() {
  std::unique_lock<std::mutex> lock(stopMutex_);
  while (!stopping_) {
    stopSignal_.wait_for(lock, std::chrono::milliseconds(options_.refreshIntervalMs));
    if (stopping_) break;
    lock.unlock();
    Status s = Refresh();
    if (!s.ok()) DatabaseErrorLog().Log("cannot read the data generation: " + s.message());
    lock.lock();
  }
}

}  // namespace sigspam::server
