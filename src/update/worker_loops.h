// The loop functions of the five workers. Each runs as its worker's loop
// (update_worker.h): entered with the worker's lock held, returning with it
// released, and returning 0.
//
//   CUpdateDefinitions  DefinitionDownloadLoop  new definitions, "cache1.bin"
//   CGetOmissions       OmissionsLoop           the whole omission list
//   CRemoveDefinitions  RemoveDefinitionsLoop   removed definitions
//   CUpdateIPs          BlockedIpDownloadLoop   new blocked IPs, "cache2.bin"
//   CRemoveIPs          RemoveBlockedIpsLoop    removed blocked IPs
//
// A cycle pages through the service until it has nothing more, then the
// worker waits for its interval or a stop request. A failed query is
// retried every 2 seconds, except on the worker's very first pass, where
// the loop ends. A reply that carries records but moves the worker's
// position nowhere is retried after 2 seconds too, never at once.
#ifndef SIGSPAM_UPDATE_WORKER_LOOPS_H_
#define SIGSPAM_UPDATE_WORKER_LOOPS_H_

namespace sigspam {

struct UpdateWorker;

// The two download loops need a DownloadWorker.
int DefinitionDownloadLoop(UpdateWorker* worker);
int BlockedIpDownloadLoop(UpdateWorker* worker);

// Load the worker's cache file into its store on the calling thread, for
// a start whose pre-start query failed, so that the engine classifies from
// its cache while the service cannot be reached. A worker loads its cache
// at most once (here or in its loop's first pass). False when the file is
// missing or does not read.
bool LoadDefinitionCache(UpdateWorker* worker);
bool LoadBlockedIpCache(UpdateWorker* worker);

int RemoveDefinitionsLoop(UpdateWorker* worker);
int RemoveBlockedIpsLoop(UpdateWorker* worker);
int OmissionsLoop(UpdateWorker* worker);

// Pause after a failed query or a reply that moved nothing, in
// milliseconds.
inline constexpr unsigned kRetryDelayMs = 2000;

}  // namespace sigspam

#endif  // SIGSPAM_UPDATE_WORKER_LOOPS_H_
