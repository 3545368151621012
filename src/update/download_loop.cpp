// The two download loops (CUpdateDefinitions and CUpdateIPs) share one
// pattern: load the cache file on the first pass, page through the
// service's new records by record ID until a reply of at most 2 characters,
// purge old records, wait, and rewrite the cache file when stopped. They
// differ only in the texts and store operations of DownloadPattern.
#include <cstdio>
#include <string>
#include <vector>

#include "definitions/definition_store.h"
#include "iplist/blocked_ip_list.h"
#include "platform/clock.h"
#include "storage/cache_file.h"
#include "update/cache_writers.h"
#include "update/reply_records.h"
#include "update/update_state.h"
#include "update/update_worker.h"
#include "update/worker_loops.h"
#include "web/web_query.h"

namespace sigspam {
namespace {

// A reply body this short means the service has no further records.
constexpr size_t kMaxEndOfDataLength = 2;
// Least time between two purges that are not forced.
constexpr double kPurgeIntervalSeconds = 86400;
// Progress output shows one spinner step per this many accepted records.
constexpr int kSpinnerStep = 100;
constexpr char kSpinner[] = "-\\|/";

enum class RecordOutcome { kNotConverted, kRefused, kAdded };

struct DownloadPattern {
  const char* loadingText;
  const char* addingFormat;
  const char* inQueryFormat;
  const char* addTimeFormat;
  const char* totalFormat;
  const char* waitingText;
  const char* lastIdFormat;
  const char* totalLoadedFormat;
  // Logged around the cache rewrite at the stop, then the exit line.
  const char* updatingCacheText;
  const char* exitText;
  // Converts the fields and adds the record to the store; *id receives the
  // record ID of a converted record, *addMs the time the store took.
  RecordOutcome (*apply)(DownloadWorker* worker, const std::vector<std::string>& fields,
                         int32_t* id, uint32_t* addMs);
  // If set, a whole body is converted first and its records added to
  // the store in one batch (ProcessBodyInBatch), instead of one by one
  // through `apply`.
  bool batched;
  // Publishes the last record ID as the highest known one.
  void (*publishMaximum)(int32_t lastId);
  // If set, finishes what the store put off while the bodies of a pass
  // came in.
  void (*completePass)();
  // Purges old records and rewrites the cache file; returns the number
  // removed.
  int (*purge)(DownloadWorker* worker, const std::string& cachePath, bool force);
  int (*renewCache)(const std::string& path);
};

uint32_t ElapsedMs(uint32_t since) { return TickCountMs() - since; }

bool FileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

void PrintProgress(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

RecordOutcome ApplyDefinition(DownloadWorker* /*worker*/, const std::vector<std::string>& fields,
                              int32_t* id, uint32_t* addMs) {
  DefinitionFields definition;
  if (!ConvertValues(fields, &definition)) return RecordOutcome::kNotConverted;
  *id = definition.id;
  const uint32_t start = TickCountMs();
  // Attributes 3 and 4 of the record are not kept by the store.
  const int added =
      AddDefinition(definition.time, definition.id, definition.signature, definition.attribute1,
                    definition.attribute2, definition.dateText);
  *addMs = ElapsedMs(start);
  return added > 0 ? RecordOutcome::kAdded : RecordOutcome::kRefused;
}

RecordOutcome ApplyBlockedIp(DownloadWorker* worker, const std::vector<std::string>& fields,
                             int32_t* id, uint32_t* addMs) {
  IpFields converted;
  if (!ConvertValues(fields, &converted, worker->errorText, sizeof(worker->errorText))) {
    return RecordOutcome::kNotConverted;
  }
  *id = converted.id;
  BlockedIpRecord record;
  record.id = converted.id;
  record.listedAt = converted.time;
  record.dateText = std::move(converted.dateText);
  record.address = std::move(converted.address);
  const uint32_t start = TickCountMs();
  const int added = AddBlockedIP(record);
  *addMs = ElapsedMs(start);
  return added > 0 ? RecordOutcome::kAdded : RecordOutcome::kRefused;
}

void PublishMaximumDefinitionId(int32_t lastId) { SetIdRange(lastId, -1, -1, -1); }
void PublishMaximumIpId(int32_t lastId) { SetIdRange(-1, -1, lastId, -1); }

// Whether a purge is due: always when forced, else once a day at most and
// only when the database changed since the last one (the flag is cleared).
bool PurgeDue(DownloadWorker* worker, std::atomic<bool>* changed, double now, bool force) {
  const double elapsed = now - worker->lastPurgeTime;
  if (!force && !(changed->load() && elapsed > kPurgeIntervalSeconds)) return false;
  changed->store(false);
  return true;
}

int PurgeOldDefinitions(DownloadWorker* worker, const std::string& cachePath, bool force) {
  const double now = NowSeconds();
  if (!PurgeDue(worker, &DefinitionsChanged(), now, force)) return 0;
  LogWorker(worker, "Removing old definitions...");
  const int removed = RemoveOldDefinitions(static_cast<int>(now - worker->maxAgeSeconds));
  LogWorker(worker, "Number of removed old definitions: %d", removed);
  LogWorker(worker, "Renewing definition cache file...");
  RenewDefinitionCacheFile(cachePath);
  LogWorker(worker, "done");
  worker->lastPurgeTime = now;
  return removed;
}

int PurgeOldIps(DownloadWorker* worker, const std::string& cachePath, bool force) {
  const double now = NowSeconds();
  if (!PurgeDue(worker, &BlockedIpsChanged(), now, force)) return 0;
  LogWorker(worker, "Removing old IPs...");
  const int removed = RemoveOldIPs(static_cast<int64_t>(now - worker->maxAgeSeconds));
  LogWorker(worker, "Number of removed old IPs: %d", removed);
  LogWorker(worker, "Renewing IPs cache file...");
  RenewBlockedIPCacheFile(cachePath);
  LogWorker(worker, "done");
  worker->lastPurgeTime = now;
  return removed;
}

const DownloadPattern kDefinitionPattern = {
    "\nLoading Definitions -",
    "Adding %d definitions...",
    "Definitions in this query = %d,  body length = %d",
    "Time of Add Definitions: %d",
    "***Total Received definitions : %d",
    " seconds for updating definitions",
    "Last definition record ID: %d",
    " --> Total loaded Definitions: %d",
    "Updating definitions cache file...",
    "----------Exit Thread----------",
    ApplyDefinition,
    /*batched=*/true,
    PublishMaximumDefinitionId,
    LinkDeferredKeywords,
    PurgeOldDefinitions,
    RenewDefinitionCacheFile,
};

const DownloadPattern kBlockedIpPattern = {
    "\nLoading IP list -",
    "Adding %d IPs...",
    "IPs in this query = %d, body length = %d",
    "Time of Add IPs: %d",
    "*** Total received blocked IPs : %d ***",
    " seconds for updating IPs",
    "Last IP record ID: %d",
    " --> Total loaded IPs: %d",
    "Updating IP cache file...",
    "----------Exit of definitions update thread----------",
    ApplyBlockedIp,
    /*batched=*/false,
    PublishMaximumIpId,
    /*completePass=*/nullptr,
    PurgeOldIps,
    RenewBlockedIPCacheFile,
};

// What the loop carries from one body to the next.
struct DownloadProgress {
  int32_t lastId = 0;  // highest record ID converted so far
  int added = 0;       // records the store accepted
  int spinnerStep = 0;
  bool showSpinner = false;
};

// The spinner step and highest ID after the record at hand (converted,
// and added or refused), as for every converted record.
void CountConverted(bool added, int32_t id, DownloadProgress* progress) {
  if (added) ++progress->added;
  if (progress->showSpinner && progress->added % kSpinnerStep == 0) {
    ++progress->spinnerStep;
    std::printf("\b%c", kSpinner[progress->spinnerStep % 4]);
    std::fflush(stdout);
  }
  // The highest ID seen, also of records the store refused.
  if (id > progress->lastId) progress->lastId = id;
}

// ProcessBody for definitions: every record is converted first (reading
// the body in place), then the converted ones go to the store in one batch
// (AddDefinitions), then each is counted in record order. What the store
// holds and what the worker logs and counts are the same as record by
// record; a body of a million records (the cache file) takes seconds
// instead of minutes.
int ProcessBodyInBatch(DownloadWorker* worker, const DownloadPattern& pattern,
                       const std::string& body, DownloadProgress* progress) {
  std::vector<std::string_view> records;
  std::vector<std::string_view> fields;
  const uint32_t tokenizeStart = TickCountMs();
  const int count = TokenizeViews(body, kRecordTerminator, &records);
  LogWorker(worker, "Tokenizing time: %d", static_cast<int>(ElapsedMs(tokenizeStart)));
  LogWorker(worker, pattern.addingFormat, count);
  std::vector<NewDefinition> batch;
  batch.reserve(records.size());
  const uint32_t parseStart = TickCountMs();
  for (const std::string_view record : records) {
    ++worker->receivedCount;
    SplitFieldViews(record, &fields);
    DefinitionFieldViews converted;
    if (!ConvertValues(fields, &converted)) {
      LogWorker(worker, "*** Error : Can not convert chunk fields (definitions)***");
      continue;
    }
    NewDefinition definition;
    definition.issuedAt = converted.time;
    definition.id = converted.id;
    definition.signature = converted.signature;
    definition.attribute1 = converted.attribute1;
    definition.attribute2 = converted.attribute2;
    definition.dateText = converted.dateText;
    batch.push_back(definition);
  }
  const uint32_t parseMs = ElapsedMs(parseStart);
  std::vector<uint8_t> added;
  const uint32_t addStart = TickCountMs();
  AddDefinitions(batch, &added);
  const uint32_t addMs = ElapsedMs(addStart);
  for (size_t i = 0; i < batch.size(); ++i) CountConverted(added[i] != 0, batch[i].id, progress);
  LogWorker(worker, pattern.inQueryFormat, count, static_cast<int>(body.size()));
  LogWorker(worker, "Time of chunk parsing: %d", static_cast<int>(parseMs));
  LogWorker(worker, pattern.addTimeFormat, static_cast<int>(addMs));
  return count;
}

// Splits a body into records and applies each one (steps shared by cache
// and service bodies). Returns the number of records.
int ProcessBody(DownloadWorker* worker, const DownloadPattern& pattern, const std::string& body,
                DownloadProgress* progress) {
  if (pattern.batched) return ProcessBodyInBatch(worker, pattern, body, progress);
  std::vector<std::string> records;
  std::vector<std::string> fields;
  const uint32_t tokenizeStart = TickCountMs();
  const int count = Tokenize(body, kRecordTerminator, &records);
  LogWorker(worker, "Tokenizing time: %d", static_cast<int>(ElapsedMs(tokenizeStart)));
  LogWorker(worker, pattern.addingFormat, count);
  uint32_t parseMs = 0;
  uint32_t addMs = 0;
  for (const std::string& record : records) {
    ++worker->receivedCount;
    const uint32_t parseStart = TickCountMs();
    SplitFields(record, &fields);
    parseMs += ElapsedMs(parseStart);
    int32_t id = 0;
    uint32_t recordAddMs = 0;
    const RecordOutcome outcome = pattern.apply(worker, fields, &id, &recordAddMs);
    if (outcome == RecordOutcome::kNotConverted) {
      LogWorker(worker, "*** Error : Can not convert chunk fields (definitions)***");
      continue;
    }
    addMs += recordAddMs;
    CountConverted(outcome == RecordOutcome::kAdded, id, progress);
  }
  LogWorker(worker, pattern.inQueryFormat, count, static_cast<int>(body.size()));
  LogWorker(worker, "Time of chunk parsing: %d", static_cast<int>(parseMs));
  LogWorker(worker, pattern.addTimeFormat, static_cast<int>(addMs));
  return count;
}

// Reads the worker's cache file into *body, once per worker. False when
// there is no path, no file, or the file does not read.
bool ReadCacheOnce(DownloadWorker* worker, const std::string& cachePath, std::string* body) {
  if (worker->cacheLoaded || cachePath.empty() || !FileExists(cachePath)) return false;
  worker->cacheLoaded = true;
  int32_t header = -1;
  if (!ReadCacheFile(body, cachePath, &header)) return false;
  worker->cacheRemovalId.store(header);
  return true;
}

int RunDownloadLoop(DownloadWorker* worker, const DownloadPattern& pattern) {
  WorkerLockState lock(worker);
  DownloadProgress progress;
  progress.lastId = worker->lastRecordId.load();
  worker->lastPurgeTime = NowSeconds();
  bool firstCycleDone = false;
  const bool quiet = !worker->logEnabled;
  progress.showSpinner = quiet;
  std::string cachePath;
  if (!BuildCachePath(worker, &cachePath)) cachePath.clear();
  if (quiet) PrintProgress(pattern.loadingText);

  std::string body;
  for (;;) {
    ++worker->passCount;
    // Not just emptied: the cache file's body is over a hundred megabytes
    // at a million definitions, and the store holds its own copy by now.
    std::string().swap(body);
    if (StopRequested(worker)) break;

    bool received = false;
    bool fromService = false;
    if (worker->passCount == 1 && !worker->cacheLoaded && !cachePath.empty() &&
        FileExists(cachePath)) {
      // A cache that does not read costs this pass; the next one queries.
      if (!ReadCacheOnce(worker, cachePath, &body)) continue;
      received = true;
    } else {
      const std::string url = std::string(worker->url) + std::to_string(progress.lastId);
      LogWorker(worker, "Querying the web with record ID: %d", progress.lastId);
      received = fromService = QueryWeb(url.c_str(), &body) == 1;
    }
    if (!received) {
      LogWorker(worker, "Error: Cannot connect to server");
      if (worker->passCount == 1) return 0;
      LogWorker(worker, "Will retry in 2 seconds");
      PauseBeforeRetry(worker, kRetryDelayMs);
      continue;
    }

    if (body.size() > kMaxEndOfDataLength) {
      const int32_t idBefore = progress.lastId;
      ProcessBody(worker, pattern, body, &progress);
      if (fromService && progress.lastId == idBefore) {
        // Asking again at once would get the same reply: treat it like a
        // failed query.
        LogWorker(worker, "Error: No new record in the reply");
        LogWorker(worker, "Will retry in 2 seconds");
        PauseBeforeRetry(worker, kRetryDelayMs);
      }
    } else {
      LogWorker(worker, pattern.totalFormat, worker->receivedCount);
      if (!firstCycleDone && quiet) {
        std::printf("\nFinished: %d", worker->receivedCount);
        std::fflush(stdout);
      }
      pattern.publishMaximum(progress.lastId);
      if (pattern.completePass != nullptr) pattern.completePass();
      pattern.purge(worker, cachePath, /*force=*/!firstCycleDone);
      LogWorker(worker, "Waiting %d %s", worker->intervalSeconds, pattern.waitingText);
      firstCycleDone = true;
      progress.showSpinner = false;
      const PauseResult pause =
          PauseUntilNextCycle(worker, &lock, "Event timed out after %d seconds");
      if (pause == PauseResult::kEndOfRun) return 0;
      if (pause == PauseResult::kStopRequested) break;
    }

    worker->lastRecordId.store(progress.lastId);
    LogWorker(worker, pattern.lastIdFormat, progress.lastId);
    LogWorker(worker, pattern.totalLoadedFormat, worker->receivedCount);
  }

  if (worker->threaded) {
    LogWorker(worker, "%s", pattern.updatingCacheText);
    pattern.renewCache(cachePath);
    LogWorker(worker, "%s", "finished");
    LogWorker(worker, "%s", pattern.exitText);
  }
  return 0;
}

// Loads the cache file into the store without the service (the worker
// does not run).
bool LoadCache(DownloadWorker* worker, const DownloadPattern& pattern) {
  std::string cachePath;
  std::string body;
  if (!BuildCachePath(worker, &cachePath) || !ReadCacheOnce(worker, cachePath, &body)) {
    return false;
  }
  DownloadProgress progress;
  progress.lastId = worker->lastRecordId.load();
  if (body.size() > kMaxEndOfDataLength) ProcessBody(worker, pattern, body, &progress);
  if (pattern.completePass != nullptr) pattern.completePass();
  worker->lastRecordId.store(progress.lastId);
  return true;
}

}  // namespace

int DefinitionDownloadLoop(UpdateWorker* worker) {
  return RunDownloadLoop(static_cast<DownloadWorker*>(worker), kDefinitionPattern);
}

int BlockedIpDownloadLoop(UpdateWorker* worker) {
  return RunDownloadLoop(static_cast<DownloadWorker*>(worker), kBlockedIpPattern);
}

bool LoadDefinitionCache(UpdateWorker* worker) {
  return LoadCache(static_cast<DownloadWorker*>(worker), kDefinitionPattern);
}

bool LoadBlockedIpCache(UpdateWorker* worker) {
  return LoadCache(static_cast<DownloadWorker*>(worker), kBlockedIpPattern);
}

}  // namespace sigspam
