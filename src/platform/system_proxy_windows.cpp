// The proxy of the default connection, from WinINet's per-connection
// options: the same five options Internet Explorer's settings page reads,
// of which only the proxy server text is used. The connection flags that
// say whether that proxy is switched on are fetched but not consulted: a
// proxy the settings hold is used as it is.
#if defined(_WIN32)

#include <windows.h>
#include <wininet.h>

#include "platform/system_proxy.h"

namespace sigspam {
namespace {

void FreeText(char* text) {
  if (text != nullptr) GlobalFree(text);
}

}  // namespace

SystemProxyResult ReadSystemProxy(std::string* text, int* errorCode) {
  text->clear();
  *errorCode = 0;

  INTERNET_PER_CONN_OPTIONA options[5] = {};
  options[0].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
  options[1].dwOption = INTERNET_PER_CONN_AUTODISCOVERY_FLAGS;
  options[2].dwOption = INTERNET_PER_CONN_FLAGS;
  options[3].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  options[4].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  INTERNET_PER_CONN_OPTION_LISTA list = {};
  list.dwSize = sizeof(list);
  list.pszConnection = nullptr;  // the default connection
  list.dwOptionCount = 5;
  list.pOptions = options;
  DWORD size = sizeof(list);

  if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
    *errorCode = static_cast<int>(GetLastError());
    FreeText(options[0].Value.pszValue);
    FreeText(options[3].Value.pszValue);
    FreeText(options[4].Value.pszValue);
    return SystemProxyResult::kQueryFailed;
  }
  FreeText(options[0].Value.pszValue);
  FreeText(options[3].Value.pszValue);
  char* server = options[4].Value.pszValue;
  if (server == nullptr || *server == '\0') {
    FreeText(server);
    return SystemProxyResult::kNone;
  }
  text->assign(server);
  FreeText(server);
  return SystemProxyResult::kFound;
}

}  // namespace sigspam

#endif  // _WIN32
