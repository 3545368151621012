/*
 * Flushes every C stream, then exits normally, running atexit handlers.
 */
#include <cstdio>
#include <cstdlib>

#include "process_end.h"

namespace sigspam::cli {

void EndProcess(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace sigspam::cli
