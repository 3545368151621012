/*
 * Keeps the process-wide list of blocked IPv4 addresses in two maps under the IP-list lock.
 * byAddress holds each record keyed by its parsed address, and byId maps a record ID to that
 * address so that removal by ID can find the record. Every change of byAddress republishes count,
 * which lets BlockedIpCount read it without the lock. AddBlockedIP and RemoveBlockedIPByID raise
 * the BlockedIpsChanged flag when they change a map.
 */
#include "iplist/blocked_ip_list.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "base/engine_locks.h"
#include "base/last_error.h"
#include "platform/ipv4_address.h"

namespace sigspam {
namespace {

struct BlockedIpList {
  // Keyed by the address value exactly as inet_addr returns it.
  std::unordered_map<uint32_t, BlockedIpRecord> byAddress;
  // Maps a record ID to its address value, the key into byAddress that RemoveBlockedIPByID uses.
  std::unordered_map<int32_t, uint32_t> byId;
  // Mirrors byAddress.size() for lock-free readers.
  std::atomic<int> count{0};
};

BlockedIpList& List() {
  // Leaked on purpose: worker threads may still use the list while static
  // destructors run at process exit.
  static BlockedIpList* list = new BlockedIpList();
  return *list;
}

void PublishCount(BlockedIpList& list) {
  // A relaxed store is enough because readers want only the latest size, not ordering with the
  // maps; each caller holds the IP-list lock.
  list.count.store(static_cast<int>(list.byAddress.size()), std::memory_order_relaxed);
}

void MarkChanged() { BlockedIpsChanged().store(true, std::memory_order_relaxed); }

// A missing text reads as an empty one.
const char* Text(const char* text) { return text == nullptr ? "" : text; }

}  // namespace

std::atomic<bool>& BlockedIpsChanged() {
  // As a function-local static, the flag is created on first use and its initialisation is
  // thread-safe.
  static std::atomic<bool> changed{false};
  return changed;
}

int CheckSenderIp(const char* address) {
  const uint32_t value = ParseDottedIpv4(Text(address));
  // A text that does not parse yields -1 and sets the last error, which keeps it apart from 0 (not
  // listed) and 1 (listed); the classification callers compare with 1 only.
  if (value == kNoIpv4Address) {
    SetLastError("CheckIP: The IP string is not valid");
    return -1;
  }
  BlockedIpList& list = List();
  // A lookup only reads: lookups of several host threads run side by side.
  EngineLockGuard guard(EngineLockId::kIpList, LockMode::kShared);
  return list.byAddress.count(value) != 0 ? 1 : 0;
}

int AddBlockedIP(const BlockedIpRecord& record) {
  // Old records are skipped with 0 and no error. For example, with a max age of 100 and a current
  // time of 1000, the cutoff is 900: a listedAt of 900 is refused and 901 is accepted. A listedAt
  // of -1 is always refused.
  const int64_t cutoff = static_cast<int64_t>(std::time(nullptr)) - kBlockedIpMaxAgeSeconds;
  if (record.listedAt == -1 || record.listedAt <= static_cast<double>(cutoff)) return 0;
  const uint32_t value = ParseDottedIpv4(record.address.c_str());
  if (value == kNoIpv4Address) {
    SetLastError("AddBlockedIP: The IP string is not valid");
    return -1;
  }
  BlockedIpList& list = List();
  EngineLockGuard guard(EngineLockId::kIpList);
  // try_emplace leaves an existing entry untouched, so a duplicate address keeps its first record
  // and a duplicate ID keeps its first address; the call still returns 1.
  const bool addressAdded = list.byAddress.try_emplace(value, record).second;
  const bool idAdded = list.byId.try_emplace(record.id, value).second;
  if (addressAdded) PublishCount(list);
  if (addressAdded || idAdded) MarkChanged();
  return 1;
}

int RemoveBlockedIPByID(const char* idText) {
  // atoi gives 0 for a non-numeric text, so ID 0 counts as invalid.
  const int32_t id = std::atoi(Text(idText));
  if (id == 0) {
    SetLastError("RemoveBlockedIPByID: The ID string is not valid");
    return 0;
  }
  BlockedIpList& list = List();
  EngineLockGuard guard(EngineLockId::kIpList);
  const auto byId = list.byId.find(id);
  // An unknown ID returns 0 without setting the last error.
  if (byId == list.byId.end()) return 0;
  const auto byAddress = list.byAddress.find(byId->second);
  if (byAddress == list.byAddress.end()) {
    SetLastError("RemoveBlockedIPByID: Couldn't find IP in the list");
    return 0;
  }
  list.byAddress.erase(byAddress);
  list.byId.erase(byId);
  PublishCount(list);
  MarkChanged();
  return 1;
}

int RemoveOldIPs(int64_t cutoff) {
  BlockedIpList& list = List();
  EngineLockGuard guard(EngineLockId::kIpList);
  int removed = 0;
  for (auto it = list.byAddress.begin(); it != list.byAddress.end();) {
    const double listedAt = it->second.listedAt;
    if (listedAt != -1 && listedAt <= static_cast<double>(cutoff)) {
      // erase returns the following iterator, which keeps the loop valid while it removes entries;
      // records with a listedAt of -1 are never pruned.
      it = list.byAddress.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  PublishCount(list);
  return removed;
}

void WalkBlockedIps(const std::function<void(const BlockedIpRecord&)>& visit) {
  BlockedIpList& list = List();
  EngineLockGuard guard(EngineLockId::kIpList);
  // Records are visited in the unordered map's unspecified order, with the IP-list lock held.
  for (const auto& entry : list.byAddress) visit(entry.second);
}

// Reads the count without a lock; it can lag a change that is still in progress under the lock.
int BlockedIpCount() { return List().count.load(std::memory_order_relaxed); }

}  // namespace sigspam
