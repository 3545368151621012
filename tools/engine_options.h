// How the command reaches the definitions server and where it keeps the
// engine's cache files: the options every engine-using subcommand shares,
// and their translation into the engine's settings.
#ifndef SIGSPAM_TOOLS_ENGINE_OPTIONS_H_
#define SIGSPAM_TOOLS_ENGINE_OPTIONS_H_

#include <array>
#include <string>

namespace sigspam::cli {

// The host the engine updates from when no --server is given (the
// engine's own default).
inline constexpr char kDefaultServer[] = "http://localhost:8470";

// The seven service URL templates, in the order of the SetURLs export.
using UrlTemplates = std::array<std::string, 7>;

// The engine's configuration as the command line gives it (the "service
// options" of the manual page); ResolveEngineOptions turns it into
// EngineSettings.
struct EngineOptions {
  std::string server;   // empty: kDefaultServer
  std::string key;      // --key; empty: $SIGSPAM_KEY, then the key file, then the engine's
  std::string keyFile;  // --key-file
  std::string proxy;    // "host:port"; empty: the system's (http_proxy), direct for loopback
  bool noProxy = false;
  std::string cacheDir;  // empty: DefaultCacheDirectory() (user_directories.h)
  bool offline = false;
  bool verbose = false;
};

// The settings the engine gets, checked and resolved.
struct EngineSettings {
  bool useDefaultUrls = true;
  UrlTemplates urls;
  std::string key;  // empty: keep the engine's
  enum class Proxy { kSystem, kDirect, kExplicit } proxy = Proxy::kSystem;
  std::string proxyHost;
  int proxyPort = 0;
  std::string cacheDirectory;  // ends in the system's directory separator
  std::string serverText;      // for messages
};

// The seven templates for a server base URL ("http://host[:port]", a
// trailing "/" allowed): the base followed by each endpoint's path.
// False with the reason when the base is not a plain http:// URL.
bool ServiceUrls(const std::string& server, UrlTemplates* urls, std::string* reason);

// Whether the URL's host is this machine (localhost, 127.0.0.0/8, ::1).
bool IsLoopbackServer(const std::string& server);

// Checks and resolves the options; creates the cache directory (private
// to the user) when it is missing. False with a message fit for the user.
bool ResolveEngineOptions(const EngineOptions& options, EngineSettings* settings,
                          std::string* error);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_ENGINE_OPTIONS_H_
