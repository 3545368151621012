// The operator's local networks: CIDR blocks (IPv4 and IPv6) whose clients
// the milter lets through unscanned.
#ifndef SIGSPAM_TOOLS_MILTER_NETWORK_LIST_H_
#define SIGSPAM_TOOLS_MILTER_NETWORK_LIST_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;

namespace sigspam::milter {

// An address of either family. IPv4 addresses, also when they arrive
// IPv4-mapped in an IPv6 socket address, are kept as IPv4.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4: the first four

  // The dotted or colon text of the address.
  std::string ToString() const;
};

// Parses an address text; false when it is neither family's.
bool ParseIpAddress(const std::string& text, IpAddress* address);
// The address of an AF_INET or AF_INET6 socket address; false for others.
bool FromSocketAddress(const sockaddr* socketAddress, IpAddress* address);

class NetworkList {
 public:
  // Adds "address/prefix" (a bare address is one host). False with the
  // reason for a malformed block or a prefix longer than the address.
  bool Add(const std::string& cidr, std::string* error);
  bool Contains(const IpAddress& address) const;
  bool empty() const { return networks_.empty(); }

 private:
  struct Network {
    IpAddress base;
    int prefix = 0;
  };
  std::vector<Network> networks_;
};

}  // namespace sigspam::milter

#endif  // SIGSPAM_TOOLS_MILTER_NETWORK_LIST_H_
