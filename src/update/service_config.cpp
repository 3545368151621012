#include "update/service_config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/last_error.h"
#include "storage/key_encoding.h"
#include "update/update_state.h"

namespace sigspam {
namespace {

constexpr const char* kDefaultPaths[kUrlTemplateCount] = {
    "/nuq/QSB7P0B5715711H4458I24D9R77V619C.mtq?p0=%s&p2=",
    "/ecu/FSF9TALZ3R27A4A79916ZNU7X97H03K2.nca?p0=%s",
    "/cid/BHN8JTZA5024Z5I179523EL4S17G06Z4.jlx?p0=%s&p2=",
    "/ump/UCI6S7W4728624O4488F27U8K13U28W9.rcx?p0=%s&p2=",
    "/vvd/SFY4OCRA0921I6P744863MF2J20J83C7.cxc?p0=%s&p2=",
    "/uvj/CBG3NZOI475463H7949678H3M95U200J.hdk?p0=%s",
    "/zuj/rSl6RARM304044X1781858R7G80L835L.xzv?p0=%s",
};

bool g_urlsPrepared = false;

}  // namespace

const char* DefaultUrlPath(int index) { return kDefaultPaths[index]; }

const char* DefaultUrlTemplate(int index) {
  static const std::string* templates = [] {
    auto* all = new std::string[kUrlTemplateCount];
    for (int i = 0; i < kUrlTemplateCount; ++i) {
      all[i] = std::string(kDefaultServiceHost) + kDefaultPaths[i];
    }
    return all;
  }();
  return templates[index].c_str();
}

void SetKey(const char* key) {
  UpdateState& state = UpdateServiceState();
  std::strncpy(state.serviceKey, key, kServiceKeySize - 1);
  state.serviceKey[kServiceKeySize - 1] = '\0';
}

int SetURLs(const char* definitions, const char* omissions, const char* removedDefinitions,
            const char* blockedIps, const char* removedBlockedIps, const char* blockedIpRange,
            const char* definitionRange) {
  // The sixth argument is the blocked-IP range and the seventh the
  // definition range: the reverse of the template order.
  const char* urls[kUrlTemplateCount] = {definitions,   omissions,         removedDefinitions,
                                         blockedIps,    removedBlockedIps, definitionRange,
                                         blockedIpRange};
  for (const char* url : urls) {
    if (url == nullptr) {
      SetLastError("SetURLs: one of the URLs is missing");
      return 0;
    }
    if (std::strlen(url) > kUrlTemplateSize - 1) {
      SetLastError("SetURLs: one of the URLs is too long");
      return 0;
    }
  }
  UpdateState& state = UpdateServiceState();
  for (int i = 0; i < kUrlTemplateCount; ++i) {
    std::strcpy(state.urlTemplates[i], urls[i]);
  }
  return 1;
}

int SetTimers(int definitions, int omissions, int removedDefinitions, int blockedIps,
              int removedBlockedIps) {
  const int values[kWorkerCount] = {definitions, omissions, removedDefinitions, blockedIps,
                                    removedBlockedIps};
  for (int value : values) {
    if (value == 0) return 0;
  }
  UpdateState& state = UpdateServiceState();
  for (int i = 0; i < kWorkerCount; ++i) state.timerIntervals[i] = values[i];
  return 1;
}

std::string FillUrlTemplate(std::string_view pattern,
                            std::initializer_list<std::string_view> arguments) {
  std::string out;
  out.reserve(pattern.size() + 64);
  auto next = arguments.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        if (next != arguments.end()) out.append(*next++);
        ++i;
        continue;
      }
      if (pattern[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

void PrepareServiceUrls() {
  if (g_urlsPrepared) return;
  g_urlsPrepared = true;
  UpdateState& state = UpdateServiceState();

  const std::string plainKey(state.serviceKey);
  std::string protectedKey;
  if (EncodeKeyForUrl(plainKey, &protectedKey)) {
    // The protected form is twice as long as the key; a key of more than
    // 255 characters does not fit the buffer and is cut.
    std::snprintf(state.serviceKey, sizeof(state.serviceKey), "%s", protectedKey.c_str());
  }

  for (int i = 0; i < kUrlTemplateCount; ++i) {
    // The omissions template may take a second string; it gets nothing.
    const std::string prepared =
        i == kOmissionsUrl ? FillUrlTemplate(state.urlTemplates[i], {state.serviceKey, ""})
                           : FillUrlTemplate(state.urlTemplates[i], {state.serviceKey});
    std::snprintf(state.urlTemplates[i], kUrlTemplateSize, "%s", prepared.c_str());
  }
}

}  // namespace sigspam
