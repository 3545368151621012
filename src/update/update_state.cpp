/*
 * Builds the single process-wide UpdateState with the default key and templates, and stores the
 * record-ID ranges under the ID-range lock.
 */
#include "update/update_state.h"

#include <cstring>

#include "base/engine_locks.h"
#include "update/service_config.h"

namespace sigspam {

UpdateState::UpdateState() {
  std::memset(serviceKey, 0, sizeof(serviceKey));
  std::memcpy(serviceKey, kDefaultServiceKey, sizeof(kDefaultServiceKey));
  // Zeroed first: strncpy below copies at most kUrlTemplateSize - 1 bytes, so the last byte of
  // each template stays 0.
  std::memset(urlTemplates, 0, sizeof(urlTemplates));
  for (int i = 0; i < kUrlTemplateCount; ++i) {
    std::strncpy(urlTemplates[i], DefaultUrlTemplate(i), kUrlTemplateSize - 1);
  }
}

UpdateState& UpdateServiceState() {
  static UpdateState* state = new UpdateState();
  return *state;
}

void SetIdRange(int32_t maxDefinitionId, int32_t minDefinitionId, int32_t maxIpId,
                int32_t minIpId) {
  UpdateState& state = UpdateServiceState();
  EngineLockGuard guard(EngineLockId::kIdRange);
  // -1 means "leave unchanged": SetIdRange(500, -1, -1, -1) updates maxDefinitionId only, so no
  // field can be set to -1 through this call.
  if (maxDefinitionId != -1) state.maxDefinitionId = maxDefinitionId;
  if (minDefinitionId != -1) state.minDefinitionId = minDefinitionId;
  if (maxIpId != -1) state.maxIpId = maxIpId;
  if (minIpId != -1) state.minIpId = minIpId;
}

}  // namespace sigspam
