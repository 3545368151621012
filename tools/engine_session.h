// One use of the engine by the command: configure it through the C
// interface, start its update service (or load its cache files only), and
// terminate it at the end, which writes the cache files.
//
// The engine is process-wide and can be started once per process, so a
// command holds at most one EngineSession. Main thread only, apart from
// the classification calls the scan makes while the session lives.
#ifndef SIGSPAM_TOOLS_ENGINE_SESSION_H_
#define SIGSPAM_TOOLS_ENGINE_SESSION_H_

#include <string>

#include "engine_options.h"

namespace sigspam::cli {

struct UpdateReport {
  bool offline = false;
  bool updated = false;  // the service answered and the first cycle ran
  int records = 0;       // definition records of the first cycle (cache and service)
  std::string error;     // the engine's failure text when not updated
  double seconds = 0;
  bool cacheFilesFound = false;  // cache1.bin or cache2.bin existed before the start
  std::string server;
  std::string cacheDirectory;
};

class EngineSession {
 public:
  EngineSession() = default;
  ~EngineSession();  // Terminate: stops the workers, rewrites the caches
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // Configures the engine with `settings` and starts the update service
  // (threaded, so that classification may run on several threads). With
  // `offline` the service is not asked: the cache files are loaded alone.
  UpdateReport Start(const EngineSettings& settings, bool offline, bool verbose);

  // After a Start that did not update (the service unreachable, the cache
  // files serving), asks the service again with the settings Start gave.
  // Not concurrently with Start or the destructor; classification calls
  // may go on meanwhile.
  UpdateReport RetryUpdate();

 private:
  void RunUpdate(UpdateReport* report);

  bool started_ = false;
  UpdateReport last_;
};

// The engine's last failure text.
std::string LastEngineError();

// Whether the engine holds no definitions and no blocked addresses.
bool EngineIsEmpty();

// Seconds since an arbitrary start, for timings.
double MonotonicSeconds();

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_ENGINE_SESSION_H_
