// Points the engine at a definitions service on this machine, for the
// benchmarks that time an update: every request on its default path at
// 127.0.0.1:`port`, log and cache files in `outputDirectory`, no logging,
// and worker intervals of an hour so that only the first cycle runs.
#ifndef SIGSPAM_BENCH_LOOPBACK_ENGINE_H_
#define SIGSPAM_BENCH_LOOPBACK_ENGINE_H_

#include <string>

#include "sigspam.h"
#include "update/service_config.h"

namespace sigspam::bench {

inline void PointEngineAtLoopback(int port, const std::string& outputDirectory) {
  std::string urls[kUrlTemplateCount];
  for (int i = 0; i < kUrlTemplateCount; ++i) {
    urls[i] = "http://127.0.0.1:" + std::to_string(port) + DefaultUrlPath(i);
  }
  ::SetOutputDirectory(outputDirectory.c_str());
  ::SetDebugLevel(0);
  ::SetTimers(3600, 3600, 3600, 3600, 3600);
  // The engine takes the blocked-IP range URL before the definition one.
  ::SetURLs(urls[0].c_str(), urls[1].c_str(), urls[2].c_str(), urls[3].c_str(), urls[4].c_str(),
            urls[kBlockedIpRangeUrl].c_str(), urls[kDefinitionRangeUrl].c_str());
}

}  // namespace sigspam::bench

#endif  // SIGSPAM_BENCH_LOOPBACK_ENGINE_H_
