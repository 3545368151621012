/*
 * Delegates to the C library's inet_addr, on platforms other than Windows.
 */
#if !defined(_WIN32)

#include <arpa/inet.h>

#include "platform/ipv4_address.h"

namespace sigspam {

uint32_t ParseDottedIpv4(const char* text) { return inet_addr(text); }

}  // namespace sigspam

#endif  // !_WIN32
