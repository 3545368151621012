/*
 * Counts open connections per client under one mutex, keyed by the raw address bytes, so any
 * thread can call TryAdd and Remove on one shared map whose entries disappear when their count
 * reaches zero.
 */
#include "server/http/client_table.h"

#include <netinet/in.h>

namespace sigspam::server {

std::string ClientTable::KeyOf(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    const char* bytes = reinterpret_cast<const char*>(&v6);
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return std::string(bytes + 12, 4);
    return std::string(bytes, sizeof v6);
  }
  return std::string();
}

bool ClientTable::TryAdd(const sockaddr_storage& peer) {
  const std::string key = KeyOf(peer);
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates a zero entry for a new client; the erase below drops it again when the
  // limit refuses even the first connection.
  int& open = open_[key];
  if (open >= maxPerClient_) {
    if (open == 0) open_.erase(key);
    return false;
  }
  ++open;
  return true;
}

void ClientTable::Remove(const sockaddr_storage& peer) {
  const std::string key = KeyOf(peer);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(key);
  if (it == open_.end()) return;
  if (--it->second <= 0) open_.erase(it);
}

int ClientTable::Count(const sockaddr_storage& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(KeyOf(peer));
  return it == open_.end() ? 0 : it->second;
}

}  // namespace sigspam::server
