#include "server/service/endpoints.h"

#include "update/service_config.h"

namespace sigspam::server {

static_assert(static_cast<int>(Endpoint::kNewDefinitions) == kNewDefinitionsUrl);
static_assert(static_cast<int>(Endpoint::kOmissions) == kOmissionsUrl);
static_assert(static_cast<int>(Endpoint::kRemovedDefinitions) == kRemovedDefinitionsUrl);
static_assert(static_cast<int>(Endpoint::kNewBlockedIps) == kNewBlockedIpsUrl);
static_assert(static_cast<int>(Endpoint::kRemovedBlockedIps) == kRemovedBlockedIpsUrl);
static_assert(static_cast<int>(Endpoint::kDefinitionRange) == kDefinitionRangeUrl);
static_assert(static_cast<int>(Endpoint::kBlockedIpRange) == kBlockedIpRangeUrl);

std::string_view EndpointPath(Endpoint endpoint) {
  // The engine's default templates are "path?p0=%s..."; the path is what
  // identifies the endpoint.
  const std::string_view path = DefaultUrlPath(static_cast<int>(endpoint));
  return path.substr(0, path.find('?'));
}

const char* EndpointName(Endpoint endpoint) {
  static constexpr const char* kNames[kEndpointCount] = {
      "new definitions",     "omissions",        "removed definitions", "new blocked IPs",
      "removed blocked IPs", "definition range", "blocked-IP range"};
  return kNames[static_cast<int>(endpoint)];
}

bool FindEndpoint(std::string_view path, Endpoint* endpoint) {
  for (int i = 0; i < kEndpointCount; ++i) {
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
