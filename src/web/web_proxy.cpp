// The proxy settings of the web client: an explicit proxy from the host, or
// the one the system names.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system_proxy.h"
#include "web/web_client.h"

namespace sigspam {

int WebClient::SetProxy(const char* address, int port) {
  if (std::strlen(address) >= sizeof(proxyHost_)) {
    SetError("Proxy address length is more than 1024 bytes");
    return 0;
  }
  std::strcpy(proxyHost_, address);
  proxyPort_ = port;
  proxySet_ = true;
  return 1;
}

int WebClient::GetAutoProxy() {
  // An explicit proxy, even an empty one, wins for the life of the client.
  if (proxySet_) return 0;

  std::string text;
  int errorCode = 0;
  const SystemProxyResult found = ReadSystemProxy(&text, &errorCode);
  if (found == SystemProxyResult::kQueryFailed) {
    SetError("GetAutoProxy: InternetQueryOption failed! (%d)\n", errorCode);
    return 0;
  }
  if (found != SystemProxyResult::kFound || text.empty()) return 0;
  if (text.size() >= sizeof(proxyHost_)) {
    SetError("GetAutoProxy: very long string");
    return 0;
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    SetError("GetAutoProxy: proxy string doesn't have colon");
    return 0;
  }
  // Leading digits after the colon, as atoi reads them: "3128/extra" gives
  // 3128, and anything that does not start with a number gives 0.
  const int port = static_cast<int>(std::strtol(text.c_str() + colon + 1, nullptr, 10));
  if (port == 0) {
    SetError("GetAutoProxy: couldn't read port number");
    return 0;
  }
  std::memcpy(proxyHost_, text.data(), colon);
  proxyHost_[colon] = '\0';
  proxyPort_ = port;
  // proxySet_ stays false: the next Init reads the system setting again.
  return 1;
}

}  // namespace sigspam
