// The blocked IP list: IPv4 addresses of senders the web service lists as
// spam sources, with the service's record ID and listing time of each.
//
// The list is process-wide, starts empty and lives until the process ends.
// Two indexes make it up: address value -> record (at most one record per
// address) and record ID -> address value. ID entries may outlive their
// address entry (the age-out leaves them), so a later removal by that ID
// simply finds nothing.
//
// Threading: every lookup, insertion, removal, age-out and walk holds the
// IP-list engine lock for its whole duration (once the engine's locks are in
// use; a lookup holds it shared, so lookups of several host threads run
// side by side) and takes no other engine lock meanwhile. Addresses are parsed
// before the lock is taken. GetIPCount reads an atomic counter, no lock.
#ifndef SIGSPAM_IPLIST_BLOCKED_IP_LIST_H_
#define SIGSPAM_IPLIST_BLOCKED_IP_LIST_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "sigspam_protocol.h"

namespace sigspam {

// Records older than this (seconds) are neither stored nor kept.
inline constexpr int64_t kBlockedIpMaxAgeSeconds = protocol::kMaxRecordAgeSeconds;

struct BlockedIpRecord {
  int32_t id = 0;        // the service's record ID; never 0 once stored
  double listedAt = -1;  // seconds since 1970 (UTC); -1 = no time given
  std::string dateText;  // the date field as received, written back as is
  std::string address;   // dotted IPv4 text as received
};

// Whether the list changed since the blocked-IP worker's last purge, which
// reads and clears it.
std::atomic<bool>& BlockedIpsChanged();

// 1 blocked, 0 not blocked, -1 not an IPv4 address (by inet_addr's rules:
// short and octal/hexadecimal forms accepted, 255.255.255.255 refused), with
// "CheckIP: The IP string is not valid" as the last error.
int CheckSenderIp(const char* address);

// Stores a copy of `record` unless its listing time is missing or 30 days
// old or older (0, no message). -1 with "AddBlockedIP: The IP string is not
// valid" for an address inet_addr refuses. Otherwise 1, also when the
// address is already listed (its first record stays; a new ID still enters
// the ID index).
int AddBlockedIP(const BlockedIpRecord& record);

// Removes the address listed under the decimal record ID (atoi rules) in
// `idText`. 1 removed; 0 otherwise: an ID of 0 sets "RemoveBlockedIPByID:
// The ID string is not valid", an ID whose address is gone sets
// "RemoveBlockedIPByID: Couldn't find IP in the list", an unknown ID sets
// nothing.
int RemoveBlockedIPByID(const char* idText);

// Erases every address listed at or before `cutoff` (seconds since 1970);
// undated records stay. Returns the number erased. The ID index is not
// touched.
int RemoveOldIPs(int64_t cutoff);

// Hands every record of the address index, in the index's order, to
// `visit` while the list's lock is held: `visit` must not call back into
// the list or take another engine lock.
void WalkBlockedIps(const std::function<void(const BlockedIpRecord&)>& visit);

// Number of blocked addresses; read without a lock.
int BlockedIpCount();

}  // namespace sigspam

#endif  // SIGSPAM_IPLIST_BLOCKED_IP_LIST_H_
