/*
 * Asks the service for one record-ID range per call and stores its maximum and minimum in the
 * update state. Both public queries share one helper and differ only in the URL slot and the pair
 * of state members it fills.
 */
#include "update/id_range_queries.h"

#include <string>

#include "base/engine_locks.h"
#include "base/last_error.h"
#include "update/reply_records.h"
#include "update/service_config.h"
#include "update/update_state.h"
#include "web/web_query.h"

namespace sigspam {
namespace {

// A reply this short is a status number from the service.
constexpr size_t kMaxStatusReplyLength = 3;

// The two member pointers let one body fill either pair of the update state.
int32_t QueryRange(const char* name, int urlIndex, int32_t UpdateState::*maximum,
                   int32_t UpdateState::*minimum) {
  UpdateState& state = UpdateServiceState();
  std::string body;
  if (!QueryWeb(state.urlTemplates[urlIndex], &body)) {
    SetLastError("%s: Couldn't connect to the web", name);
    return 0;
  }
  if (body.size() <= kMaxStatusReplyLength) {
    SetLastError("%s: Possibly invalid key", name);
    return DecimalValue(body);
  }
  const IdRange range = ParseIdRange(body);
  {
    // Both values are written under one lock hold, so a reader taking the same lock sees a pair
    // from the same reply.
    EngineLockGuard guard(EngineLockId::kIdRange);
    state.*maximum = range.maximum;
    state.*minimum = range.minimum;
  }
  return range.maximum != 0 && range.minimum != 0 ? 1 : 0;
}

}  // namespace

int32_t GetDefMaxIDsFromWeb() {
  return QueryRange("GetDefMaxIDsFromWeb", kDefinitionRangeUrl, &UpdateState::maxDefinitionId,
                    &UpdateState::minDefinitionId);
}

int32_t GetIPMaxIDsFromWeb() {
  return QueryRange("GetIPMaxIDsFromWeb", kBlockedIpRangeUrl, &UpdateState::maxIpId,
                    &UpdateState::minIpId);
}

}  // namespace sigspam
