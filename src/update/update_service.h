// The update service: creation, start and stop of the five workers.
#ifndef SIGSPAM_UPDATE_UPDATE_SERVICE_H_
#define SIGSPAM_UPDATE_UPDATE_SERVICE_H_

namespace sigspam {

// The UpdateDefinitions export.
int UpdateDefinitions(int threaded);

// Terminate's first step: stops, frees and clears every worker, in start
// order. Safe to call when no worker exists.
void StopAndReleaseWorkers();

}  // namespace sigspam

#endif  // SIGSPAM_UPDATE_UPDATE_SERVICE_H_
