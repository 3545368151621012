// WebClient: the engine's single HTTP/1.0 client, shared by every update
// worker and serialised by the web-query lock.
#ifndef SIGSPAM_WEB_WEB_CLIENT_H_
#define SIGSPAM_WEB_WEB_CLIENT_H_

#include <string>

namespace sigspam {

inline constexpr int kWebTextSize = 1024;

class WebClient {
 public:
  WebClient();
  virtual ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // Prepares the reply buffer and the socket library and reads the system
  // proxy. 1 ready, 0 failure (see errorText()).
  int Init();

  // One GET of `url`; on success stores the reply body in *body, returns 1.
  int WebQuery(const char* url, std::string* body);

  // Sets an explicit proxy. 0 with "Proxy address length is more than 1024
  // bytes" if the address does not fit; the proxy is unchanged then.
  int SetProxy(const char* address, int port);

  // Takes the system proxy unless an explicit one was set. 1 if taken.
  int GetAutoProxy();

  const char* errorText() const { return errorText_; }
  const char* proxyHost() const { return proxyHost_; }
  int proxyPort() const { return proxyPort_; }
  bool proxySet() const { return proxySet_; }

 private:
  char errorText_[kWebTextSize] = {};
  char proxyHost_[kWebTextSize] = {};
  int proxyPort_ = 0;
  bool proxySet_ = false;
};

}  // namespace sigspam

#endif  // SIGSPAM_WEB_WEB_CLIENT_H_
