/*
 * Maps the server's Endpoint to its request path, log name and metric label; both name tables are
 * indexed by the enumerator's value, so their order must follow the enum's.
 */
#include "server/service/endpoints.h"

namespace sigspam::server {

std::string_view EndpointPath(Endpoint endpoint) {
  return protocol::EndpointPath(static_cast<protocol::Endpoint>(endpoint));
}

const char* EndpointName(Endpoint endpoint) {
  static constexpr const char* kNames[kEndpointCount] = {
      "new definitions",     "omissions",        "removed definitions", "new blocked IPs",
      "removed blocked IPs", "definition range", "blocked-IP range"};
  return kNames[static_cast<int>(endpoint)];
}

const char* EndpointMetricName(Endpoint endpoint) {
  static constexpr const char* kNames[kEndpointCount] = {
      "new_definitions",     "omissions",        "removed_definitions", "new_blocked_ips",
      "removed_blocked_ips", "definition_range", "blocked_ip_range"};
  return kNames[static_cast<int>(endpoint)];
}

bool FindEndpoint(std::string_view path, Endpoint* endpoint) {
  for (int i = 0; i < kEndpointCount; ++i) {
    // An exact, case-sensitive match on the path alone, the query already split off.
    if (path == EndpointPath(static_cast<Endpoint>(i))) {
      *endpoint = static_cast<Endpoint>(i);
      return true;
    }
  }
  return false;
}

bool EndpointPages(Endpoint endpoint) {
  return endpoint == Endpoint::kNewDefinitions || endpoint == Endpoint::kRemovedDefinitions ||
         endpoint == Endpoint::kNewBlockedIps || endpoint == Endpoint::kRemovedBlockedIps;
}

}  // namespace sigspam::server
