#include "server/service/definitions_service.h"

#include <charconv>
#include <chrono>
#include <unordered_set>
#include <vector>

#include "server/base/server_log.h"
#include "server/db/key_hashing.h"
#include "server/records/reply_text.h"
#include "server/service/endpoints.h"
#include "server/service/page_cache.h"
#include "server/service/pages.h"
#include "storage/reply_decoding.h"

namespace sigspam::server {

// Everything a request needs from one generation of the data.
struct DefinitionsService::State {
  State(int64_t g, size_t cacheBytes) : generation(g), cache(cacheBytes) {}
  int64_t generation;
  std::string salt;
  std::unordered_set<std::string> keyHashes;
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
      : service_(service), invalidKeyBody_(Shared(EncodeReply(kInvalidKeyReply))) {}

  HttpResponse Handle(const RequestHead& head, const sockaddr_storage& peer) override {
    Endpoint endpoint;
    if (!FindEndpoint(head.path, &endpoint)) return {404, nullptr};
    const std::shared_ptr<const State> state = service_->Current();

    std::string key;
    const bool hasKey = FindQueryParameter(head.query, "p0", &key) && !key.empty();
    if (!hasKey || !state->keyHashes.count(HashProtectedKey(state->salt, key))) {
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
    }
    const uint64_t cacheKey =
        (static_cast<uint64_t>(endpoint) << 32) | static_cast<uint32_t>(after);
    if (auto body = state->cache.Find(cacheKey)) return {200, std::move(body)};

    std::string text;
    Status s = store_ ? Status::Ok() : Store::Open(service_->options_.database, &store_);
    if (s.ok())
      s = BuildReplyText(store_.get(), endpoint, after, service_->options_.pageSize, &text);
    if (!s.ok()) {
      // Engines retry failed queries; a fresh connection next time gets
      // past a restarted database.
      DatabaseErrorLog().Log("cannot answer a query for " + std::string(EndpointName(endpoint)) +
                             ": " + s.message());
      store_.reset();
      return {503, nullptr};
    }
    auto body = Shared(EncodeReply(text));
    state->cache.Insert(cacheKey, body);
    return {200, std::move(body)};
  }

 private:
  DefinitionsService* service_;
  std::unique_ptr<Store> store_;
  const std::shared_ptr<const std::string> invalidKeyBody_;
};

DefinitionsService::DefinitionsService() = default;

DefinitionsService::~DefinitionsService() { Stop(); }

Status DefinitionsService::Start(const DefinitionsServiceOptions& options) {
  options_ = options;
  if (options_.pageSize < 1) return Status::Error("the page size must be at least 1");
  Status s = Store::Open(options_.database, &refreshStore_);
  if (!s.ok()) return s;
  s = Refresh();
  if (!s.ok()) return s;
  stopping_ = false;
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
}

HandlerFactory DefinitionsService::handlerFactory() {
  return [this] { return std::make_unique<Handler>(this); };
}

size_t DefinitionsService::keyCount() const {
  auto state = Current();
  return state ? state->keyHashes.size() : 0;
}

std::shared_ptr<const DefinitionsService::State> DefinitionsService::Current() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return state_;
}

Status DefinitionsService::Refresh() {
  if (!refreshStore_) {
    Status s = Store::Open(options_.database, &refreshStore_);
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
  std::vector<std::string> hashes;
  s = refreshStore_->KeyHashes(&next->salt, &hashes);
  if (!s.ok()) {
    refreshStore_.reset();
    return s;
  }
  next->keyHashes.insert(hashes.begin(), hashes.end());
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
