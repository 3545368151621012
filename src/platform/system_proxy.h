// The system's proxy setting, as a "host:port" text.
#ifndef SIGSPAM_PLATFORM_SYSTEM_PROXY_H_
#define SIGSPAM_PLATFORM_SYSTEM_PROXY_H_

#include <string>

namespace sigspam {

// Reads the conventional proxy variable of the environment: http_proxy,
// then HTTP_PROXY. A leading "http://" and trailing "/" are removed, so
// "http://proxy.example:3128/" gives "proxy.example:3128". Returns false
// (and leaves *text empty) when neither variable is set or it is empty.
// The text is not validated: the web client parses it.
bool ReadSystemProxy(std::string* text);

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_SYSTEM_PROXY_H_
