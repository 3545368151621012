// The seven endpoints of the definitions service, in the engine's template
// order, with the request paths of the engine's default URL templates.
#ifndef SIGSPAM_SERVER_SERVICE_ENDPOINTS_H_
#define SIGSPAM_SERVER_SERVICE_ENDPOINTS_H_

#include <string_view>

#include "sigspam_protocol.h"

namespace sigspam::server {

// The protocol's endpoints as a scoped type of the server.
enum class Endpoint {
  kNewDefinitions = protocol::kNewDefinitions,
  kOmissions = protocol::kOmissions,
  kRemovedDefinitions = protocol::kRemovedDefinitions,
  kNewBlockedIps = protocol::kNewBlockedIps,
  kRemovedBlockedIps = protocol::kRemovedBlockedIps,
  kDefinitionRange = protocol::kDefinitionRange,
  kBlockedIpRange = protocol::kBlockedIpRange,
};
inline constexpr int kEndpointCount = protocol::kEndpointCount;

// The request path ("/nuq/...mtq" and so on), without the query.
std::string_view EndpointPath(Endpoint endpoint);

// A short name for log lines ("new definitions").
const char* EndpointName(Endpoint endpoint);

// The name in metric labels ("new_definitions").
const char* EndpointMetricName(Endpoint endpoint);

// Finds the endpoint of a request path; false for any other path.
bool FindEndpoint(std::string_view path, Endpoint* endpoint);

// Whether the endpoint pages by the record ID in p2.
bool EndpointPages(Endpoint endpoint);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_SERVICE_ENDPOINTS_H_
