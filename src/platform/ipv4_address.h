// Dotted IPv4 address texts, read the way the system's sockets library
// reads them (inet_addr), so that the engine accepts exactly the addresses
// the system would.
#ifndef SIGSPAM_PLATFORM_IPV4_ADDRESS_H_
#define SIGSPAM_PLATFORM_IPV4_ADDRESS_H_

#include <cstdint>

namespace sigspam {

// What ParseDottedIpv4 returns for a text that is not an address
// (INADDR_NONE; also the value of "255.255.255.255", which therefore
// never counts as an address).
inline constexpr uint32_t kNoIpv4Address = 0xFFFFFFFFu;

// The address in network byte order, or kNoIpv4Address. Pure: needs no
// start-up of the sockets library; any thread may call.
uint32_t ParseDottedIpv4(const char* text);

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_IPV4_ADDRESS_H_
