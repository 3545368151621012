// Host name to IPv4 address, in a way that a stop can abandon.
//
// The system resolver offers no way to cancel a lookup, and a dead name
// server can keep it waiting for a long time. So the lookup runs on a
// helper thread of its own while the caller waits for the result, the
// time-out or the stop signal, whichever comes first. An abandoned helper
// finishes its lookup on its own and drops the result; it touches nothing
// but state it shares with no one else.
#ifndef SIGSPAM_PLATFORM_NAME_LOOKUP_H_
#define SIGSPAM_PLATFORM_NAME_LOOKUP_H_

#include <cstdint>
#include <string>

#include "platform/stop_signal.h"

namespace sigspam {

enum class LookupResult { kFound, kNotFound, kTimedOut, kStopped };

// Resolves `name` to its first IPv4 address, in network byte order, into
// *address. Waits at most `timeoutMs` and no longer than until `stop` is
// raised. Any thread may call.
LookupResult LookupIpv4(const std::string& name, int timeoutMs, const StopSignal& stop,
                        uint32_t* address);

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_NAME_LOOKUP_H_
