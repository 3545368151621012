#include "web/web_client.h"

#include <cstdio>
#include <cstring>

namespace sigspam {

WebClient::WebClient() = default;
WebClient::~WebClient() = default;

// Placeholder until the HTTP client exists: queries fail.
int WebClient::Init() { return 1; }

int WebClient::WebQuery(const char* /*url*/, std::string* body) {
  body->clear();
  return 0;
}

int WebClient::SetProxy(const char* address, int port) {
  if (std::strlen(address) >= static_cast<size_t>(kWebTextSize)) {
    std::snprintf(errorText_, sizeof(errorText_), "Proxy address length is more than 1024 bytes");
    return 0;
  }
  std::strcpy(proxyHost_, address);
  proxyPort_ = port;
  proxySet_ = true;
  return 1;
}

int WebClient::GetAutoProxy() { return 0; }

}  // namespace sigspam
