#include "update/update_service.h"

#include "api/log.h"

namespace sigspam {

// Placeholder until the workers exist: the service cannot start.
int UpdateDefinitions(int /*threaded*/) {
  WriteLog("UpdateDefinitions Started");
  return 0;
}

void StopAndReleaseWorkers() {}

}  // namespace sigspam
