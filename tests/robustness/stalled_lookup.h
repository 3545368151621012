// The name lookup of this executable, for the stalling service: the
// executable's own getaddrinfo comes before the C library's, so the
// engine's real lookup code runs unchanged and meets a name server that
// answers kServiceHostName with 127.0.0.1, or, while lookups are stalled,
// never answers at all. Every other name goes to the C library.
//
// A stalled lookup blocks until the stall is lifted (the service's
// destructor lifts it), so a test can see whether an engine thread is
// still waiting in it. Include in exactly one file of an executable.
#ifndef SIGSPAM_TESTS_ROBUSTNESS_STALLED_LOOKUP_H_
#define SIGSPAM_TESTS_ROBUSTNESS_STALLED_LOOKUP_H_

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "robustness/stalling_service.h"

namespace sigspam::testing {
namespace stalled_lookup {

inline std::mutex mutex;
inline std::condition_variable lifted;
inline bool stalled = false;
inline int blocked = 0;

}  // namespace stalled_lookup

void StallNameLookups(bool stalled) {
  std::lock_guard<std::mutex> lock(stalled_lookup::mutex);
  stalled_lookup::stalled = stalled;
  if (!stalled) stalled_lookup::lifted.notify_all();
}

int StalledNameLookups() {
  std::lock_guard<std::mutex> lock(stalled_lookup::mutex);
  return stalled_lookup::blocked;
}

}  // namespace sigspam::testing

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  namespace lookup = sigspam::testing::stalled_lookup;
  if (node == nullptr || std::strcmp(node, sigspam::testing::kServiceHostName) != 0) {
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
  }
  {
    std::unique_lock<std::mutex> lock(lookup::mutex);
    ++lookup::blocked;
    lookup::lifted.wait(lock, [] { return !lookup::stalled; });
    --lookup::blocked;
  }
  // One IPv4 entry for 127.0.0.1, in one block that freeaddrinfo can free.
  struct Entry {
    addrinfo info;
    sockaddr_in address;
  };
  auto* entry = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
  if (entry == nullptr) return EAI_MEMORY;
  entry->address.sin_family = AF_INET;
  entry->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  entry->info.ai_family = AF_INET;
  entry->info.ai_socktype = SOCK_STREAM;
  entry->info.ai_addrlen = sizeof(sockaddr_in);
  entry->info.ai_addr = reinterpret_cast<sockaddr*>(&entry->address);
  *result = &entry->info;
  return 0;
}

#endif  // SIGSPAM_TESTS_ROBUSTNESS_STALLED_LOOKUP_H_
