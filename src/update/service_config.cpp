/*
 * Stores the host's settings for the update service in the shared UpdateState and turns the URL
 * templates into finished query prefixes. SetUrlTemplates and SetWorkerIntervals check all their
 * arguments before storing any, so a refused call changes nothing. PrepareServiceUrls must follow
 * the setters: it replaces the key by its encoded form and fills it into every template in place
 * through FillUrlTemplate, and a flag lets it work only once.
 */
#include "update/service_config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/last_error.h"
#include "storage/key_encoding.h"
#include "update/update_state.h"

namespace sigspam {
namespace {

bool g_urlsPrepared = false;

}  // namespace

const char* DefaultUrlPath(int index) { return protocol::kEndpointTemplates[index]; }

const char* DefaultUrlTemplate(int index) {
  // Built once, on the first call, from the default host and each endpoint's path. The array is
  // never freed, so the returned pointers stay valid for the whole process; `index` must lie in 0
  // to kUrlTemplateCount - 1.
  static const std::string* templates = [] {
    auto* all = new std::string[kUrlTemplateCount];
    for (int i = 0; i < kUrlTemplateCount; ++i) {
      all[i] = std::string(kDefaultServiceHost) + protocol::kEndpointTemplates[i];
    }
    return all;
  }();
  return templates[index].c_str();
}

void SetServiceKey(const char* key) {
  UpdateState& state = UpdateServiceState();
  std::strncpy(state.serviceKey, key, kServiceKeySize - 1);
  state.serviceKey[kServiceKeySize - 1] = '\0';
}

int SetUrlTemplates(const char* definitions, const char* omissions, const char* removedDefinitions,
                    const char* blockedIps, const char* removedBlockedIps,
                    const char* blockedIpRange, const char* definitionRange) {
  // The sixth argument is the blocked-IP range and the seventh the
  // definition range: the reverse of the template order.
  const char* urls[kUrlTemplateCount] = {definitions,   omissions,         removedDefinitions,
                                         blockedIps,    removedBlockedIps, definitionRange,
                                         blockedIpRange};
  // Every URL is checked before any is copied, so a missing or over-long one leaves all seven
  // templates as they were.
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

int SetWorkerIntervals(int definitions, int omissions, int removedDefinitions, int blockedIps,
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
  // For example, the pattern "/q?k=%s&p=5%%" with the argument "ab" gives "/q?k=ab&p=5%". A "%" as
  // the last character, or before any other character, is copied unchanged, and arguments beyond
  // the number of "%s" places are ignored.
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
  // A second fill would read the first one's output as a pattern, where a "%%s" that has become
  // "%s" would take the key; so only the first call does anything.
  if (g_urlsPrepared) return;
  g_urlsPrepared = true;
  UpdateState& state = UpdateServiceState();

  // Copied first because the encoded form is written back over serviceKey.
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
    // Written through "%s", so percent signs in the filled text are copied, not read as formats.
    std::snprintf(state.urlTemplates[i], kUrlTemplateSize, "%s", prepared.c_str());
  }
}

}  // namespace sigspam
