#include "platform/system_proxy.h"

#include <cstdlib>
#include <string_view>

namespace sigspam {

bool ReadSystemProxy(std::string* text) {
  text->clear();
  const char* value = std::getenv("http_proxy");
  if (value == nullptr || *value == '\0') value = std::getenv("HTTP_PROXY");
  if (value == nullptr || *value == '\0') return false;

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
  if (proxy.empty()) return false;
  text->assign(proxy);
  return true;
}

}  // namespace sigspam
