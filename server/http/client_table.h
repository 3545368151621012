// Open connections per client address, shared by the event loops, so
// that one client cannot take the whole connection table. IPv4 clients
// count by address, IPv4-mapped IPv6 ones the same; other IPv6 clients
// count by address too. Thread-safe.
#ifndef SIGSPAM_SERVER_HTTP_CLIENT_TABLE_H_
#define SIGSPAM_SERVER_HTTP_CLIENT_TABLE_H_

#include <sys/socket.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace sigspam::server {

class ClientTable {
 public:
  explicit ClientTable(int maxPerClient) : maxPerClient_(maxPerClient) {}

  // Counts one more connection of `peer`; false, counting nothing, when the
  // client has its maximum open already.
  bool TryAdd(const sockaddr_storage& peer);
  // Counts one connection of `peer` less (one TryAdd accepted).
  void Remove(const sockaddr_storage& peer);

  // Open connections of `peer` (for tests).
  int Count(const sockaddr_storage& peer);

 private:
  static std::string KeyOf(const sockaddr_storage& peer);

  const int maxPerClient_;
  std::mutex mutex_;
  std::unordered_map<std::string, int> open_;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_HTTP_CLIENT_TABLE_H_
