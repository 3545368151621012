// The loops of the workers that keep no cache: CRemoveDefinitions and
// CRemoveIPs page through the service's removals by removal position and
// delete what they name; CGetOmissions fetches the whole omission list at
// every interval and publishes it in one step.
#include <cstdlib>
#include <string>
#include <vector>

#include "definitions/definition_store.h"
#include "definitions/omission_list.h"
#include "iplist/blocked_ip_list.h"
#include "platform/clock.h"
#include "update/reply_records.h"
#include "update/update_state.h"
#include "update/update_worker.h"
#include "update/worker_loops.h"
#include "web/web_query.h"

namespace sigspam {
namespace {

// Log text handed to PauseUntilNextCycle for its timed wait; all three loops share it.
constexpr char kRemovalTimeoutFormat[] =
    "***pthread_cond_timedwait*** Event timed out after %d seconds";

// The two removal workers differ only in these log texts and two callbacks: remove gets each ID
// text a record names, and publishPosition gets the new removal position.
struct RemovalPattern {
  const char* firstIdFormat;
  const char* queryTimeFormat;
  const char* inQueryFormat;
  const char* totalFormat;
  const char* waitingFormat;
  const char* lastIdFormat;
  void (*remove)(const std::string& idText);
  void (*publishPosition)(int32_t position);
};

int ElapsedMs(uint32_t since) { return static_cast<int>(TickCountMs() - since); }

// After a failed query: the first pass gives up (the start-up reports the
// failure); a later one waits and counts a new pass. False means give up.
bool WaitToRetryFailedQuery(UpdateWorker* worker) {
  LogWorker(worker, "Error: Cannot connect to server");
  // Each loop raises passCount before its first query, so a worker entering with a count of 0 sees
  // 1 on its first failure and returns instead of retrying.
  if (worker->passCount == 1) return false;
  LogWorker(worker, "Will retry in 2 second");
  PauseBeforeRetry(worker, kRetryDelayMs);
  ++worker->passCount;
  return true;
}

// Definitions are removed by the numeric value of the ID text, blocked IPs by the text as it
// stands.
void RemoveDefinition(const std::string& idText) { RemoveDefinitionByID(DecimalValue(idText)); }
void RemoveBlockedIp(const std::string& idText) { RemoveBlockedIPByID(idText.c_str()); }

// Each pattern writes its position into its own SetIdRange argument and passes -1 in the other
// three.
void PublishDefinitionRemovalPosition(int32_t position) { SetIdRange(-1, position, -1, -1); }
void PublishIpRemovalPosition(int32_t position) { SetIdRange(-1, -1, -1, position); }

const RemovalPattern kRemoveDefinitionsPattern = {
    "First remove definition record ID: %d",
    "Web Query time for remove definitions = %d",
    "Remove definitions in this query = %d",
    "Total Received remove definitions : %d",
    "Waiting %d seconds for updating remove definitions",
    "Last update definition record ID: %d",
    RemoveDefinition,
    PublishDefinitionRemovalPosition,
};

const RemovalPattern kRemoveBlockedIpsPattern = {
    "First remove IP record ID: %d",
    "Web Query time for remove IPs = %d",
    "Remove IPs in this query = %d",
    "Total Received remove IPs : %d",
    "Waiting %d seconds for updating remove IPs",
    "Last update remove IP record ID: %d",
    RemoveBlockedIp,
    PublishIpRemovalPosition,
};

// Pages from worker->lastRecordId, with each query appending the position to the URL. A non-empty
// reply removes the IDs its records name and advances to the last removal ID seen. An empty reply
// means the service has nothing newer, so the loop logs totals and waits for the next cycle before
// asking again from the same position.
int RunRemovalLoop(UpdateWorker* worker, const RemovalPattern& pattern) {
  WorkerLockState lock(worker);
  int32_t lastId = worker->lastRecordId.load();
  ++worker->passCount;
  std::string body;
  std::vector<std::string> records;
  RemovalRecord removal;
  while (!StopRequested(worker)) {
    uint32_t tick = TickCountMs();
    // For a position of 120 the query is the worker's URL followed by "120".
    const std::string url = std::string(worker->url) + std::to_string(lastId);
    LogWorker(worker, pattern.firstIdFormat, lastId);
    if (!QueryWeb(url.c_str(), &body)) {
      // A retry continues without changing lastId, so it repeats the same query.
      if (!WaitToRetryFailedQuery(worker)) return 0;
      continue;
    }

    if (!body.empty()) {
      LogWorker(worker, pattern.queryTimeFormat, ElapsedMs(tick));
      tick = TickCountMs();
      const int32_t positionBefore = lastId;
      const int count = Tokenize(body, kRecordTerminator, &records);
      for (const std::string& record : records) {
        ParseRemovalRecord(record, &removal);
        ++worker->receivedCount;
        for (const std::string& id : removal.ids) pattern.remove(id);
        // Records without a removal ID leave the position alone; with several, the last one in the
        // reply wins.
        if (removal.hasRemovalId) lastId = removal.removalId;
        LogWorker(worker, pattern.inQueryFormat, count);
      }
      LogWorker(worker, "Parse time = %d", ElapsedMs(tick));
      if (lastId == positionBefore) {
        // The same query would bring the same reply at once.
        LogWorker(worker, "Error: The removal position did not move");
        LogWorker(worker, "Will retry in 2 second");
        PauseBeforeRetry(worker, kRetryDelayMs);
      }
    } else {
      LogWorker(worker, pattern.totalFormat, worker->receivedCount);
      LogWorker(worker, pattern.waitingFormat, worker->intervalSeconds);
      // kEndOfRun returns at once without the exit log, kStopRequested breaks out to it, and any
      // other result falls through to query again; lastId is unchanged on this path, so nothing is
      // published.
      const PauseResult pause = PauseUntilNextCycle(worker, &lock, kRemovalTimeoutFormat);
      if (pause == PauseResult::kEndOfRun) return 0;
      if (pause == PauseResult::kStopRequested) break;
    }

    // The position is stored in lastRecordId before it is published, and only when it moved, so a
    // pass that advanced nothing leaves the published range untouched.
    if (lastId != worker->lastRecordId.load()) {
      worker->lastRecordId.store(lastId);
      pattern.publishPosition(lastId);
    }
    LogWorker(worker, pattern.lastIdFormat, lastId);
    ++worker->passCount;
  }
  // Only a threaded worker logs the exit line; OmissionsLoop does the same.
  if (worker->threaded) LogWorker(worker, "----------Exit Thread----------");
  return 0;
}

}  // namespace

int RemoveDefinitionsLoop(UpdateWorker* worker) {
  return RunRemovalLoop(worker, kRemoveDefinitionsPattern);
}

int RemoveBlockedIpsLoop(UpdateWorker* worker) {
  return RunRemovalLoop(worker, kRemoveBlockedIpsPattern);
}

// Rebuilds the omission list from scratch on every pass. ClearStagedOmissions must come before the
// reply's records are staged with AddOmission, and PublishOmissions is called only after every
// record of the reply was handled.
int OmissionsLoop(UpdateWorker* worker) {
  WorkerLockState lock(worker);
  ++worker->passCount;
  std::string body;
  std::vector<std::string> records;
  std::vector<std::string> fields;
  OmissionFields omission;
  while (!StopRequested(worker)) {
    uint32_t tick = TickCountMs();
    // The record ID logs always show 0 because this loop keeps no position.
    LogWorker(worker, "First omissions record ID = %d", 0);
    // Every query asks for the whole list: nothing is appended.
    if (!QueryWeb(worker->url, &body)) {
      if (!WaitToRetryFailedQuery(worker)) return 0;
      continue;
    }

    // A reply without any record leaves the published list as it is, like
    // an empty one.
    if (!body.empty()) {
      LogWorker(worker, "Web Query time for omissions  = %d", ElapsedMs(tick));
      tick = TickCountMs();
      const int count = Tokenize(body, kRecordTerminator, &records);
      if (count > 0) {
        ClearStagedOmissions();
        // The count restarts with each rebuilt list and includes records that fail conversion.
        worker->receivedCount = 0;
        for (const std::string& record : records) {
          ++worker->receivedCount;
          SplitFields(record, &fields);
          if (!ConvertOmission(fields, &omission)) {
            LogWorker(worker, "*** Error : Can not convert chunk fields (omissions)***");
            continue;
          }
          AddOmission(omission.id, omission.firstText, omission.number, omission.secondText,
                      omission.thirdText, omission.omittedText, omission.fifthText);
        }
        PublishOmissions();
        LogWorker(worker, "Number of omissions = %d", count);
        LogWorker(worker, "Parse time for omissions = %d", ElapsedMs(tick));
      }
    }
    LogWorker(worker, "Total received omissions : %d", worker->receivedCount);
    LogWorker(worker, "Waiting %d %s", worker->intervalSeconds, " seconds for updating omissions");
    // Unlike the removal loops, every pass waits a full interval, whatever the reply held.
    const PauseResult pause = PauseUntilNextCycle(worker, &lock, kRemovalTimeoutFormat);
    if (pause == PauseResult::kEndOfRun) return 0;
    if (pause == PauseResult::kStopRequested) break;
    LogWorker(worker, "Last omissions record ID = %d", 0);
    ++worker->passCount;
  }
  if (worker->threaded) LogWorker(worker, "----------Exit Thread----------");
  return 0;
}

}  // namespace sigspam
