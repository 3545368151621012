/*
 * Fills the host's three counts: definitions and omissions together under the shared definitions
 * lock, then the blocked-IP count after that lock is released, read from its atomic mirror.
 */
#include "engine/record_counts.h"

#include "base/engine_locks.h"
#include "definitions/definition_store.h"
#include "definitions/omission_list.h"
#include "iplist/blocked_ip_list.h"

namespace sigspam {

void CountRecords(int* definitions, int* omissions, int* blockedIps) {
  {
    EngineLockGuard guard(EngineLockId::kDefinitions, LockMode::kShared);
    if (definitions != nullptr) *definitions = DefinitionCount();
    if (omissions != nullptr) *omissions = GetOmissionCount();
  }
  // This count needs no definitions lock, so it is read outside the guarded block.
  if (blockedIps != nullptr) *blockedIps = BlockedIpCount();
}

}  // namespace sigspam
