/*
 * Raises the process's soft limit of open files to its hard limit, or to the kernel's per-process
 * ceiling when the hard limit is unlimited. It reports the soft limit before and after the change.
 */
#include "server/base/file_limit.h"

#include <sys/resource.h>

#include <fstream>

namespace sigspam::server {
namespace {

// The kernel's ceiling for one process (fs.nr_open), 1,048,576 by default.
rlim_t KernelMaximum() {
  std::ifstream in("/proc/sys/fs/nr_open");
  rlim_t value = 0;
  if (in >> value && value > 0) return value;
  return 1048576;
}

}  // namespace

FileLimit RaiseOpenFileLimit() {
  FileLimit result;
  rlimit limit{};
  // If getrlimit fails, both fields of the result stay 0.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return result;
  result.before = result.now = limit.rlim_cur;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY) wanted = KernelMaximum();
  // A soft limit already at or above the target is kept as it is.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return result;
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) result.now = wanted;
  return result;
}

}  // namespace sigspam::server
