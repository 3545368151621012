/*
 * Answers the engines' queries: a request is matched to an endpoint, its p0 key is checked against
 * the current State's KeyVerifier, and the reply comes from that State's page cache or, on a miss,
 * from a query handed to the QueryPool whose result is encoded, cached and sent through the
 * DeferredReply. A refresher thread polls the store's generation and swaps in a new State (keys,
 * ranges, newest date, empty cache) only when the generation changed. Each request takes one
 * shared_ptr to the State, so a query in flight keeps, and fills, the State it started with even
 * after a swap. The atomic counters are written by the loops and pool threads and read by
 * WriteMetrics.
 */
#include "server/service/definitions_service.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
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
  // The cache starts empty and holds at most cacheBytes, so every new generation begins with no
  // pages.
  State(int64_t g, size_t cacheBytes) : generation(g), cache(cacheBytes) {}
  int64_t generation;
  IdRanges ranges;                   // read with the keys, after the generation
  std::string newestDefinitionDate;  // "" when there is none
  std::unique_ptr<KeyVerifier> keys;
  // Mutable because handlers only ever hold a const State, yet insert pages into it.
  mutable PageCache cache;  // filled by the handlers while the state is current
};

namespace {

// Parses p2: an optional minus sign and decimal digits within 32 bits.
// Engines only send what their 32-bit record IDs hold.
bool ParseRecordIdParameter(const std::string& text, int32_t* value) {
  // An empty p2 asks for the start of the list, the same as leaving p2 out.
  if (text.empty()) {
    *value = 0;
    return true;
  }
  int64_t parsed = 0;
  // Parsing into 64 bits lets the range check reject values just past 32 bits; the end check
  // rejects trailing text ("12a"), and from_chars itself rejects a leading "+" or space.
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
  // The default case covers the omissions and the two ranges, which do not page; the caller only
  // asks for paging endpoints.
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

// Bodies are shared so the cache and every response that sends a page hold one copy.
std::shared_ptr<const std::string> Shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Records in a reply text: each ends in the terminator. Range replies
// hold none.
uint32_t CountRecords(const std::string& text) {
  // The search restarts past the 4 characters of the terminator, so each terminator counts once.
  uint32_t count = 0;
  for (size_t at = text.find(kRecordTerminator); at != std::string::npos;
       at = text.find(kRecordTerminator, at + 4))
    ++count;
  return count;
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" as seconds since 1970 (UTC), or
// -1 when it is neither.
double DateSeconds(const std::string& text) {
  // Zeroed so that a date alone leaves the time at midnight.
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &consumed) !=
      3)
    return -1;
  // The result is ignored: without a time part the fields stay 0.
  std::sscanf(text.c_str() + consumed, " %2d:%2d:%2d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(timegm(&tm));
}

// Function-local statics are built once, on first use, even when several threads get there
// together; every handler shares this limiter.
LogLimiter& RefusalLog() {
  static LogLimiter limiter(20, std::chrono::seconds(60));
  return limiter;
}

LogLimiter& DatabaseErrorLog() {
  static LogLimiter limiter(10, std::chrono::seconds(60));
  return limiter;
}

}  // namespace

// One handler per HTTP loop, made by handlerFactory; it holds a raw pointer to the service and two
// replies encoded in advance.
class DefinitionsService::Handler final : public RequestHandler {
 public:
  // The refusal and the empty page are the most frequent replies, so they are encoded once here
  // rather than per request.
  explicit Handler(DefinitionsService* service)
      : service_(service),
        invalidKeyBody_(Shared(EncodeReply(kInvalidKeyReply))),
        emptyPageBody_(Shared(EncodeReply(""))) {}

  HttpResponse Handle(const RequestHead& head, const sockaddr_storage& peer,
                      const DeferredReply& later) override {
    Endpoint endpoint;
    // Unknown paths get 404 before any key check or counter.
    if (!FindEndpoint(head.path, &endpoint)) return {404, nullptr};
    const int route = static_cast<int>(endpoint);
    Counters& counters = service_->counters_;
    // One snapshot for the whole request, the deferred query included: a refresh in between cannot
    // mix two generations.
    const std::shared_ptr<const State> state = service_->Current();

    std::string key;
    const bool hasKey = FindQueryParameter(head.query, "p0", &key) && !key.empty();
    // An empty p0 counts as no key at all.
    if (!hasKey || !state->keys->Accepts(key)) {
      // The key itself is a secret: only the client and the endpoint go
      // into the log.
      RefusalLog().Log("refused a query for " + std::string(EndpointName(endpoint)) + " from " +
                       PeerAddressText(peer) + ": " +
                       (hasKey ? "unknown service key" : "no service key"));
      counters.refusedKeys.fetch_add(1, std::memory_order_relaxed);
      // Status 200 with the "-1" body, which the engine reads as a status number rather than as
      // records.
      return {200, invalidKeyBody_, false, route};
    }

    int32_t after = 0;
    if (EndpointPages(endpoint)) {
      std::string text;
      if (FindQueryParameter(head.query, "p2", &text) && !ParseRecordIdParameter(text, &after)) {
        return {400, Shared("p2 must be a decimal record ID\n"), false, route};
      }
      // A negative p2 is served as page 0, so -5 and 0 share one cache entry.
      if (after < 0) after = 0;
      // The client chooses p2: were each value a page of its own, a run of
      // distinct values past the end would fill the cache with empty pages.
      // A client at the end itself (p2 equal to the highest ID read) still
      // gets its page from the database, once per state: that is the poll
      // of every up-to-date engine, and records written since the state
      // was read must reach it without waiting for the next refresh.
      if (after > HighestPagedId(endpoint, state->ranges)) {
        // Counted as a hit because no database query is made.
        counters.cacheHits.fetch_add(1, std::memory_order_relaxed);
        return {200, emptyPageBody_, false, route};
      }
    }
    // Endpoint in the high 32 bits, p2 in the low 32; after is never negative here, so the cast
    // keeps it. Example: endpoint 2 with p2 500 gives (2 << 32) | 500. Non-paging endpoints keep
    // after at 0 and so have one entry each.
    const uint64_t cacheKey =
        (static_cast<uint64_t>(endpoint) << 32) | static_cast<uint32_t>(after);
    uint32_t records = 0;
    // The record count is stored with the page, so a hit counts its records without rescanning the
    // text.
    if (auto body = state->cache.Find(cacheKey, &records)) {
      counters.cacheHits.fetch_add(1, std::memory_order_relaxed);
      counters.recordsServed[route].fetch_add(records, std::memory_order_relaxed);
      return {200, std::move(body), false, route};
    }
    counters.cacheMisses.fetch_add(1, std::memory_order_relaxed);

    // Not cached: the query runs on the pool, and the loop goes on serving
    // its other connections meanwhile.
    const int pageSize = service_->options_.pageSize;
    // The deadline is set now, so time spent waiting in the pool's queue counts against
    // queryTimeoutMs.
    const auto deadline =
        QueryPool::Clock::now() + std::chrono::milliseconds(service_->options_.queryTimeoutMs);
    // The state is captured by value, keeping it alive until the query ends; counters by
    // reference, as they live in the service, whose Stop stops the pool.
    const bool queued =
        service_->pool_->Submit(deadline, [state, endpoint, after, cacheKey, pageSize, later,
                                           &counters](Store* store, const Status& status) {
          std::string text;
          Status s = status;
          // A null store comes with the pool's failing status, which is then answered with 503
          // like a database error.
          if (store) {
            const auto start = std::chrono::steady_clock::now();
            s = BuildReplyText(store, endpoint, after, pageSize, &text);
            // Latency is observed only for queries that reached the database, failed ones
            // included.
            counters.queryLatency.Observe(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          }
          if (!s.ok()) {
            counters.queryErrors.fetch_add(1, std::memory_order_relaxed);
            // Engines retry failed queries; the pool opens a fresh
            // connection next time, which gets past a restarted database.
            DatabaseErrorLog().Log("cannot answer a query for " +
                                   std::string(EndpointName(endpoint)) + ": " + s.message());
            later.Send({503, nullptr});
            return false;
          }
          auto body = Shared(EncodeReply(text));
          const uint32_t records = CountRecords(text);
          // The page goes into the state the request started with: after a swap it lands in the
          // old cache, which goes away with its last reference, so the new state never receives a
          // stale page.
          state->cache.Insert(cacheKey, body, records);
          counters.recordsServed[static_cast<int>(endpoint)].fetch_add(records,
                                                                       std::memory_order_relaxed);
          later.Send({200, std::move(body)});
          return true;
        });
    // A full queue is answered with 503 at once; the request was already counted as a miss.
    if (!queued) {
      DatabaseErrorLog().Log("cannot answer a query for " + std::string(EndpointName(endpoint)) +
                             ": too many queries are waiting for the database");
      counters.queryErrors.fetch_add(1, std::memory_order_relaxed);
      return {503, nullptr, false, route};
    }
    // The loop sends nothing now: the reply comes later through later.Send.
    return HttpResponse::Deferred(route);
  }

 private:
  DefinitionsService* service_;
  const std::shared_ptr<const std::string> invalidKeyBody_;
  const std::shared_ptr<const std::string> emptyPageBody_;
};

DefinitionsService::DefinitionsService() = default;

// Stop copes with a service never started (nothing joinable, no pool) and with being called twice.
DefinitionsService::~DefinitionsService() { Stop(); }

Status DefinitionsService::Start(const DefinitionsServiceOptions& options) {
  options_ = options;
  // Checked before anything is opened, so bad options leave no connection behind.
  if (options_.pageSize < 1) return Status::Error("the page size must be at least 1");
  if (options_.queryThreads < 1) return Status::Error("at least one query thread is needed");
  // The refresher's own connection, apart from the pool's.
  Status s = Store::Open(options_.database, ConnectionLimits(), &refreshStore_);
  if (!s.ok()) return s;
  // The first Refresh must succeed so that a State exists before any handler runs.
  s = Refresh();
  if (!s.ok()) return s;
  databaseReachable_ = true;
  stopping_ = false;
  // The pool is made after the first state, so it exists before handlerFactory's handlers can
  // submit to it.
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
  // stopping_ is set under stopMutex_, so the refresher cannot miss it between its check and its
  // wait.
  stopSignal_.notify_all();
  if (refresher_.joinable()) refresher_.join();
  // Reset only after the join, once the refresher can no longer use the connection.
  refreshStore_.reset();
  if (pool_) pool_->Stop();
}

HandlerFactory DefinitionsService::handlerFactory() {
  // Handlers hold a raw pointer, so the service must outlive the HTTP server that runs them.
  return [this] { return std::make_unique<Handler>(this); };
}

size_t DefinitionsService::keyCount() const {
  auto state = Current();
  // No state exists before a successful Start; 0 is reported then.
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
  // The lock covers only the copy of the pointer; callers then use the State without it.
  std::lock_guard<std::mutex> lock(stateMutex_);
  return state_;
}

ConnectionOptions DefinitionsService::ConnectionLimits() const {
  ConnectionOptions limits;
  limits.connectTimeoutSeconds = 2;
  // The statement timeout never drops below 1,000 ms; the busy timeout follows queryTimeoutMs
  // exactly. Example: queryTimeoutMs 500 gives a statement timeout of 1000 and a busy timeout of
  // 500.
  limits.statementTimeoutMs = std::max(1000, options_.queryTimeoutMs);
  limits.busyTimeoutMs = options_.queryTimeoutMs;
  return limits;
}

Status DefinitionsService::Refresh() {
  // After a failure the connection was dropped; it is reopened here on the next pass, which gets
  // past a restarted database.
  if (!refreshStore_) {
    Status s = Store::Open(options_.database, ConnectionLimits(), &refreshStore_);
    if (!s.ok()) return s;
  }
  int64_t generation = 0;
  Status s = refreshStore_->Generation(&generation);
  if (!s.ok()) {
    // Each failed read drops the connection so that the next Refresh starts on a fresh one.
    refreshStore_.reset();
    return s;
  }
  auto current = Current();
  // An unchanged generation keeps the current state and its filled cache.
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
  s = refreshStore_->NewestDefinitionDate(&next->newestDefinitionDate);
  if (!s.ok()) {
    refreshStore_.reset();
    return s;
  }
  // The ranges are read last, after the keys and the date.
  s = refreshStore_->Ranges(&next->ranges);
  if (!s.ok()) {
    refreshStore_.reset();
    return s;
  }
  // The old state is freed once the last request holding it finishes.
  std::lock_guard<std::mutex> lock(stateMutex_);
  state_ = std::move(next);
  return Status::Ok();
}

void DefinitionsService::Histogram::Observe(double seconds) {
  // Picks the first bound the value does not exceed; anything over 2.5 s falls into the extra last
  // bucket. Example: 0.003 s passes 0.0005, 0.001 and 0.0025 and stops at index 3, the 0.005
  // bound.
  size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  buckets[i].fetch_add(1, std::memory_order_relaxed);
  // The running sum is kept in whole microseconds, each observation truncated.
  microseconds.fetch_add(static_cast<uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

std::vector<std::string> DefinitionsService::RouteNames() {
  // Indexed like the route numbers the handlers report, which are the endpoint values.
  std::vector<std::string> names;
  for (int i = 0; i < kEndpointCount; ++i)
    names.emplace_back(EndpointMetricName(static_cast<Endpoint>(i)));
  return names;
}

DefinitionsService::Health DefinitionsService::health() const {
  Health health;
  health.databaseReachable = databaseReachable_.load();
  auto state = Current();
  // Before Start there is no state, and the defaults are reported.
  if (!state) return health;
  health.generation = state->generation;
  const double newest = DateSeconds(state->newestDefinitionDate);
  // An empty or unreadable date leaves the age at -1.
  if (newest >= 0)
    health.newestDefinitionAgeSeconds = static_cast<double>(std::time(nullptr)) - newest;
  return health;
}

void DefinitionsService::WriteMetrics(MetricsText* out) const {
  const Health now = health();
  out->Family("sigspam_database_up", "gauge",
              "1 when the last look at the database succeeded, else 0");
  out->Sample("sigspam_database_up", now.databaseReachable ? 1 : 0);
  out->Family("sigspam_data_generation", "gauge", "Generation of the data being served");
  out->Sample("sigspam_data_generation", static_cast<double>(now.generation));
  out->Family("sigspam_newest_definition_age_seconds", "gauge",
              "Age of the definition with the highest ID, by its date (-1: no definitions)");
  out->Sample("sigspam_newest_definition_age_seconds", now.newestDefinitionAgeSeconds);
  out->Family("sigspam_refused_keys_total", "counter",
              "Queries answered as from an unknown or missing service key");
  out->Sample("sigspam_refused_keys_total", static_cast<double>(counters_.refusedKeys.load()));
  out->Family("sigspam_cache_hits_total", "counter",
              "Replies served without a database query (cached pages and pages past the end)");
  out->Sample("sigspam_cache_hits_total", static_cast<double>(counters_.cacheHits.load()));
  out->Family("sigspam_cache_misses_total", "counter", "Replies that needed a database query");
  out->Sample("sigspam_cache_misses_total", static_cast<double>(counters_.cacheMisses.load()));
  out->Family("sigspam_cache_entries", "gauge", "Pages in the reply cache");
  out->Sample("sigspam_cache_entries", static_cast<double>(cacheEntries()));
  out->Family("sigspam_cache_bytes", "gauge",
              "Memory charged to the reply cache, bookkeeping included");
  out->Sample("sigspam_cache_bytes", static_cast<double>(cacheBytes()));
  std::vector<uint64_t> buckets;
  uint64_t count = 0;
  // The total count is the sum of the bucket values as they are loaded here.
  for (const auto& bucket : counters_.queryLatency.buckets) {
    buckets.push_back(bucket.load());
    count += buckets.back();
  }
  out->Histogram("sigspam_database_query_seconds", "Time the database took to build a reply",
                 std::vector<double>(Histogram::kBounds.begin(), Histogram::kBounds.end()), buckets,
                 static_cast<double>(counters_.queryLatency.microseconds.load()) / 1e6, count);
  out->Family("sigspam_database_query_errors_total", "counter",
              "Uncached queries answered 503: database errors and time-outs, or too many waiting");
  out->Sample("sigspam_database_query_errors_total",
              static_cast<double>(counters_.queryErrors.load()));
  out->Family("sigspam_records_served_total", "counter", "Records sent in replies, by endpoint");
  // One sample per endpoint, labelled with its metric name.
  for (int i = 0; i < kEndpointCount; ++i) {
    out->Sample("sigspam_records_served_total",
                {{"endpoint", EndpointMetricName(static_cast<Endpoint>(i))}},
                static_cast<double>(counters_.recordsServed[i].load()));
  }
}

void DefinitionsService::RefreshLoop() {
  // The lock is held only while waiting and checking stopping_; it is released around Refresh so
  // Stop is not held up by a slow database.
  std::unique_lock<std::mutex> lock(stopMutex_);
  while (!stopping_) {
    // Returns on Stop's notify, on the interval, or spuriously; a spurious wake only refreshes
    // early.
    stopSignal_.wait_for(lock, std::chrono::milliseconds(options_.refreshIntervalMs));
    if (stopping_) break;
    lock.unlock();
    Status s = Refresh();
    // An unchanged generation still counts as reachable: the read itself worked.
    databaseReachable_ = s.ok();
    if (!s.ok()) DatabaseErrorLog().Log("cannot read the data generation: " + s.message());
    lock.lock();
  }
}

}  // namespace sigspam::server
