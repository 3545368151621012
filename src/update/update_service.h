// The update service: creation, start and stop of the five workers.
//
// Host thread only. The workers are created by the first UpdateDefinitions
// call that reaches them and live until Terminate (StopAndReleaseWorkers).
#ifndef SIGSPAM_UPDATE_UPDATE_SERVICE_H_
#define SIGSPAM_UPDATE_UPDATE_SERVICE_H_

namespace sigspam {

// What the UpdateDefinitions export does. Prepares the service URLs (once); with a
// non-zero argument creates the engine locks and starts the five workers on
// their own threads, each start waiting for that worker's first cycle;
// with 0 runs one cycle of every worker on this thread. Returns the number
// of records of the definition worker's first cycle, or its failure value
// (0 or less), in which case no other worker starts; when that failure is
// the range query's (service unreachable, key refused), both cache files
// are still loaded so that the engine classifies from them. Returns 0 when
// a threaded service is already running (for a call with 0 too, while
// worker threads run) or there is no web client, -1 when the definition
// URL template is empty.
int StartUpdateService(int threaded);

// The start of Terminate, from any host thread: makes every query in
// progress and every later one fail at once, ends every retry pause and
// keeps workers from starting, so that StopAndReleaseWorkers and an
// UpdateDefinitions running on another host thread both end promptly,
// whatever the service does. Cannot be undone.
void InterruptService();

// Terminate's first step: stops, frees and clears every worker, in start
// order. A download worker rewrites its cache file as it stops. Waits for
// an UpdateDefinitions running on another host thread to end first. Safe
// to call when no worker exists.
void StopAndReleaseWorkers();

}  // namespace sigspam

#endif  // SIGSPAM_UPDATE_UPDATE_SERVICE_H_
