/*
 * Parses IP addresses from text and from socket addresses into IpAddress, and stores and matches
 * the CIDR blocks of a NetworkList. IPv4-mapped IPv6 addresses are turned into plain IPv4 ones
 * before they are stored or compared. So a block written as IPv4 matches a client that arrives as
 * IPv4-mapped IPv6. Contains compares only addresses of the same family.
 */
#include "network_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace sigspam::milter {
namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The bytes are cleared before four are copied, so the twelve bytes an IPv4 address does not use
// are zero.
void FromV6Bytes(const uint8_t* bytes, IpAddress* address) {
  if (std::memcmp(bytes, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
    address->v6 = false;
    address->bytes = {};
    std::memcpy(address->bytes.data(), bytes + 12, 4);
  } else {
    address->v6 = true;
    std::memcpy(address->bytes.data(), bytes, 16);
  }
}

}  // namespace

std::string IpAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {0};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof(text));
  return text;
}

bool ParseIpAddress(const std::string& text, IpAddress* address) {
  *address = IpAddress();
  // IPv4 text is tried first; inet_pton writes the first four bytes, and the rest stay zero from
  // the reset above.
  if (inet_pton(AF_INET, text.c_str(), address->bytes.data()) == 1) return true;
  uint8_t v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return false;
  FromV6Bytes(v6, address);
  return true;
}

bool FromSocketAddress(const sockaddr* socketAddress, IpAddress* address) {
  *address = IpAddress();
  if (socketAddress == nullptr) return false;
  if (socketAddress->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(socketAddress);
    std::memcpy(address->bytes.data(), &v4->sin_addr, 4);
    return true;
  }
  if (socketAddress->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(socketAddress);
    FromV6Bytes(reinterpret_cast<const uint8_t*>(&v6->sin6_addr), address);
    return true;
  }
  return false;
}

bool NetworkList::Add(const std::string& text, std::string* error) {
  // Lists are written "a, b": blanks around a block are not part of it.
  const size_t begin = text.find_first_not_of(" \t");
  const std::string cidr = begin == std::string::npos
                               ? ""
                               : text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
  const size_t slash = cidr.find('/');
  Network network;
  if (!ParseIpAddress(cidr.substr(0, slash), &network.base)) {
    *error = "not an IP network: \"" + cidr + "\"";
    return false;
  }
  const int bits = network.base.v6 ? 128 : 32;
  network.prefix = bits;
  if (slash != std::string::npos) {
    const std::string prefix = cidr.substr(slash + 1);
    // At most three digits, so stoi cannot overflow. "/33" on IPv4 or "/129" on IPv6 is refused,
    // and "/0" is accepted and matches every address of its family.
    if (prefix.empty() || prefix.size() > 3 ||
        prefix.find_first_not_of("0123456789") != std::string::npos || std::stoi(prefix) > bits) {
      *error = "bad prefix length in \"" + cidr + "\"";
      return false;
    }
    network.prefix = std::stoi(prefix);
  }
  networks_.push_back(network);
  return true;
}

bool NetworkList::Contains(const IpAddress& address) const {
  for (const Network& network : networks_) {
    if (network.base.v6 != address.v6) continue;
    const int whole = network.prefix / 8;
    if (std::memcmp(network.base.bytes.data(), address.bytes.data(), whole) != 0) continue;
    const int rest = network.prefix % 8;
    if (rest != 0) {
      // Example: prefix 20 compares two whole bytes, then the third under mask 0xf0, that is, its
      // top four bits.
      const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
      if ((network.base.bytes[whole] & mask) != (address.bytes[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

}  // namespace sigspam::milter
