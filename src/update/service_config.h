// Configuration of the update service: the service key, the seven URL
// templates and the five worker intervals. The setters take no lock; they
// are meant to run on the host's thread before UpdateDefinitions.
#ifndef SIGSPAM_UPDATE_SERVICE_CONFIG_H_
#define SIGSPAM_UPDATE_SERVICE_CONFIG_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "sigspam_protocol.h"
#include "update/update_state.h"

namespace sigspam {

// Template positions in UpdateState::urlTemplates.
// The service's endpoints, in the order of the templates.
enum UrlTemplateIndex {
  kNewDefinitionsUrl = protocol::kNewDefinitions,
  kOmissionsUrl = protocol::kOmissions,
  kRemovedDefinitionsUrl = protocol::kRemovedDefinitions,
  kNewBlockedIpsUrl = protocol::kNewBlockedIps,
  kRemovedBlockedIpsUrl = protocol::kRemovedBlockedIps,
  kDefinitionRangeUrl = protocol::kDefinitionRange,
  kBlockedIpRangeUrl = protocol::kBlockedIpRange,
};
static_assert(kUrlTemplateCount == protocol::kEndpointCount);

// Host of the default templates: the project's own definitions server.
inline constexpr const char kDefaultServiceHost[] = "http://localhost:8470";

// The default template at `index` (UrlTemplateIndex): the default host
// followed by the endpoint's path and query, with "%s" for the key.
const char* DefaultUrlTemplate(int index);

// Path and query of the endpoint at `index`, without the host.
const char* DefaultUrlPath(int index);

// Copies `key` into the service key buffer; a key too long for the buffer
// is cut (the caller is expected to pass at most 255 characters).
void SetServiceKey(const char* key);

// Replaces all seven templates, given in the export's order (definitions,
// omissions, removed definitions, blocked IPs, removed blocked IPs,
// blocked-IP range, definition range). Returns 0 with "SetURLs: one of the
// URLs is too long" when any is 1,024 characters or longer.
int SetUrlTemplates(const char* definitions, const char* omissions, const char* removedDefinitions,
                    const char* blockedIps, const char* removedBlockedIps,
                    const char* blockedIpRange, const char* definitionRange);

// Stores the five intervals if none is 0; else returns 0 and keeps them.
int SetWorkerIntervals(int definitions, int omissions, int removedDefinitions, int blockedIps,
                       int removedBlockedIps);

// Once per process: replaces the key by its protected form (EncodeKeyForUrl;
// the plain key stays when that fails) and fills it into every template,
// in place, turning each into its query prefix. Only "%s" (the key; the
// omissions template may take a second, filled with nothing) and "%%" are
// interpreted, so a template can never make the formatting read arguments
// that are not there. A result longer than 1,023 characters is cut.
// Host thread, before any worker exists.
void PrepareServiceUrls();

// Fills `arguments` into the "%s" places of `pattern` in order (missing
// ones are empty) and turns "%%" into "%"; any other "%" is copied as it
// stands.
std::string FillUrlTemplate(std::string_view pattern,
                            std::initializer_list<std::string_view> arguments);

}  // namespace sigspam

#endif  // SIGSPAM_UPDATE_SERVICE_CONFIG_H_
