#include <windows.h>

#include <cstdio>

#include "process_end.h"

namespace sigspam::cli {

void EndProcess(int status) {
  std::fflush(nullptr);
  // Not ExitProcess: that runs sigspam.dll's own teardown, which can wait
  // forever for a lock of a classifying thread once the scan has used
  // several (seen under Wine, about one run in three). Everything the
  // engine keeps is written by Terminate, which the command has called;
  // the teardown would only free memory the system takes back anyway.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // TerminateProcess does not return for the calling process; should the
  // system refuse, the ordinary way out.
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace sigspam::cli
