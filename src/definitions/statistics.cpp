#include "definitions/statistics.h"

#include "definitions/definition_store.h"
#include "iplist/blocked_ip_list.h"

namespace sigspam {

void GetStat(int* definitions, int* omissions, int* blockedIps) {
  if (definitions != nullptr) *definitions = GetDefinitionCount();
  if (omissions != nullptr) *omissions = GetOmissionCount();
  if (blockedIps != nullptr) *blockedIps = GetIPCount();
}

// Placeholders until the store exists.
void GetMaxMinDef(int* newest, int* oldest) {
  if (newest != nullptr) *newest = -1;
  if (oldest != nullptr) *oldest = 0;
}

int WriteDefStat(const char* /*path*/) { return 0; }
int WriteDefsToFile(const char* /*path*/) { return 0; }

}  // namespace sigspam
