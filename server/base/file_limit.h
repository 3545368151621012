// The process's limit of open files, which bounds how many connections
// the server can hold.
#ifndef SIGSPAM_SERVER_BASE_FILE_LIMIT_H_
#define SIGSPAM_SERVER_BASE_FILE_LIMIT_H_

#include <cstdint>

namespace sigspam::server {

struct FileLimit {
  uint64_t before = 0;  // the soft limit found at start
  uint64_t now = 0;     // the soft limit in force
};

// Raises the soft limit of open files to the hard limit (a shell's 1,024
// is far below what a server needs; the hard limit is what the operator
// allows). Unlimited hard limits are capped at the kernel's per-process
// maximum.
FileLimit RaiseOpenFileLimit();

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_BASE_FILE_LIMIT_H_
