#include "platform/name_lookup.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace sigspam {
namespace {

// How often a waiting caller looks at the stop signal. The helper wakes
// the caller at once when it has a result; only a stop waits this long.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(20);

// What the caller and the helper share; whichever of them ends last frees
// it.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool found = false;
  uint32_t address = 0;
};

// The system resolver (getaddrinfo is safe on any thread, unlike
// gethostbyname on POSIX): the first IPv4 address of `name`, or none.
bool ResolveFirstIpv4(const std::string& name, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  bool found = false;
  for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      *address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(result);
  return found;
}

}  // namespace

LookupResult LookupIpv4(const std::string& name, int timeoutMs, const StopSignal& stop,
                        uint32_t* address) {
  if (stop.IsRaised()) return LookupResult::kStopped;
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, name] {
      uint32_t resolved = 0;
      const bool found = ResolveFirstIpv4(name, &resolved);
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->done = true;
      pending->found = found;
      pending->address = resolved;
      pending->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: resolve here, without the stop.
    return ResolveFirstIpv4(name, address) ? LookupResult::kFound : LookupResult::kNotFound;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(pending->mutex);
  while (!pending->done) {
    if (stop.IsRaised()) return LookupResult::kStopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return LookupResult::kTimedOut;
    pending->finished.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(kStopCheckInterval, deadline - now));
  }
  if (!pending->found) return LookupResult::kNotFound;
  *address = pending->address;
  return LookupResult::kFound;
}

}  // namespace sigspam
