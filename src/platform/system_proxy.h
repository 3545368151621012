// The system's proxy setting, as a "host:port" text.
#ifndef SIGSPAM_PLATFORM_SYSTEM_PROXY_H_
#define SIGSPAM_PLATFORM_SYSTEM_PROXY_H_

#include <string>

namespace sigspam {

enum class SystemProxyResult {
  kFound,        // *text holds the setting
  kNone,         // the system names no proxy
  kQueryFailed,  // the system could not be asked; *errorCode says why
};

// Reads the proxy that the system names for plain HTTP. The text is not
// validated: the web client parses it.
//
// Windows: the proxy server of the default connection's Internet settings
// (the per-connection options of WinINet), as the settings hold it; a
// failed query reports the system's error code.
//
// Elsewhere: the conventional proxy variable of the environment,
// http_proxy, then HTTP_PROXY. A leading "http://" and trailing "/" are
// removed, so "http://proxy.example:3128/" gives "proxy.example:3128". An
// unset or empty variable means no proxy; the query never fails.
//
// *text is empty unless the result is kFound; *errorCode is 0 unless the
// result is kQueryFailed.
SystemProxyResult ReadSystemProxy(std::string* text, int* errorCode);

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_SYSTEM_PROXY_H_
