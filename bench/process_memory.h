// The resident memory of a process, as Linux reports it under /proc, for
// the benchmarks that print what a run cost in memory.
#ifndef SIGSPAM_BENCH_PROCESS_MEMORY_H_
#define SIGSPAM_BENCH_PROCESS_MEMORY_H_

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace sigspam::bench {

// The peak resident set (VmHWM) of process `pid`, or of this process when
// `pid` is 0, in bytes; 0 when it cannot be read (the process has ended).
inline long PeakResidentBytes(pid_t pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

// The resident set of this process now, in bytes.
inline long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace sigspam::bench

#endif  // SIGSPAM_BENCH_PROCESS_MEMORY_H_
