// Windows Sockets start-up. The library counts its start-ups and stays
// usable until as many clean-ups: the engine starts it once for the life
// of the process and never cleans up, so that a host's own use of sockets
// is never cut short by the engine.
#if defined(_WIN32)

#include <winsock2.h>

#include <mutex>

#include "platform/sockets.h"

namespace sigspam {

int StartSocketLibrary() {
  static std::mutex mutex;
  static bool started = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (started) return 0;
  // Version 2.2: the socket waits select network events into event
  // objects, a Windows Sockets 2 service.
  WSADATA data;
  const int result = WSAStartup(MAKEWORD(2, 2), &data);
  if (result == 0) started = true;
  return result;
}

}  // namespace sigspam

#endif  // _WIN32
