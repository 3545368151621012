/*
 * Builds the proxy setting from the environment: http_proxy first, then HTTP_PROXY, each skipped
 * when unset or empty. The value is returned without its scheme and trailing slashes. The result
 * is kFound or kNone, never kQueryFailed.
 */
#if !defined(_WIN32)

#include <cstdlib>
#include <string_view>

#include "platform/system_proxy.h"

namespace sigspam {

SystemProxyResult ReadSystemProxy(std::string* text, int* errorCode) {
  text->clear();
  *errorCode = 0;
  const char* value = std::getenv("http_proxy");
  if (value == nullptr || *value == '\0') value = std::getenv("HTTP_PROXY");
  if (value == nullptr || *value == '\0') return SystemProxyResult::kNone;

  std::string_view proxy(value);
  constexpr std::string_view kScheme = "http://";
  if (proxy.size() >= kScheme.size()) {
    bool scheme = true;
    for (size_t i = 0; i < kScheme.size(); ++i) {
      char c = proxy[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kScheme[i]) scheme = false;
    }
    if (scheme) proxy.remove_prefix(kScheme.size());
  }
  while (!proxy.empty() && proxy.back() == '/') proxy.remove_suffix(1);
  if (proxy.empty()) return SystemProxyResult::kNone;
  text->assign(proxy);
  return SystemProxyResult::kFound;
}

}  // namespace sigspam

#endif  // !_WIN32
