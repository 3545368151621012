#include <windows.h>

#include <cstdio>

#include "process_end.h"

namespace sigspam::cli {

void EndProcess(int status) {
  std::fflush(nullptr);
  // The ordinary way out: the system runs sigspam.dll's teardown like that
  // of any other DLL.
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace sigspam::cli
