/*
 * Turns the raw command-line EngineOptions into checked EngineSettings for the engine.
 * ResolveEngineOptions builds URL templates only when --server was given. It then resolves the
 * key, the proxy and the cache directory in that order, stopping at the first failure with a
 * message for the user in *error. Each value is checked against the engine header's length limits
 * before it reaches the C exports. The cache step may also create the directory and restrict it to
 * its owner.
 */
#include "engine_options.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "sigspam.h"
#include "sigspam_protocol.h"
#include "user_directories.h"

namespace sigspam::cli {
namespace {

namespace fs = std::filesystem;

// The endpoints in the order of the SetURLs export: new definitions,
// omissions, removed definitions, new blocked IPs, removed blocked IPs,
// blocked-IP range, definition range.
constexpr protocol::Endpoint kSetUrlsOrder[7] = {
    protocol::kNewDefinitions,  protocol::kOmissions,         protocol::kRemovedDefinitions,
    protocol::kNewBlockedIps,   protocol::kRemovedBlockedIps, protocol::kBlockedIpRange,
    protocol::kDefinitionRange,
};

// The only scheme accepted: ServiceUrls rejects any other, and HostPart strips only this prefix.
constexpr std::string_view kHttp = "http://";

// The engine's limits, as its public header states them.
constexpr size_t kMaxKeyLength = SIGSPAM_MAX_KEY_LENGTH;
constexpr size_t kMaxTemplateLength = SIGSPAM_MAX_URL_LENGTH;
constexpr size_t kMaxDirectoryLength = SIGSPAM_MAX_OUTPUT_DIRECTORY_LENGTH;
constexpr size_t kMaxProxyHostLength = SIGSPAM_MAX_PROXY_LENGTH;

std::string HostPart(const std::string& server) {
  std::string_view rest = server;
  if (rest.starts_with(kHttp)) rest.remove_prefix(kHttp.size());
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

// Strips only trailing line ends, spaces and tabs, so a key file saved with CRLF line endings
// gives the same key (getline leaves the '\r'); leading white space is kept.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

// Precedence is --key, then the first line of --key-file, then SIGSPAM_KEY. When none is set, *key
// is left as it was; a fresh EngineSettings has it empty, which the session reads as keeping the
// engine's key.
bool ResolveKey(const EngineOptions& options, std::string* key, std::string* error) {
  if (!options.key.empty()) {
    *key = options.key;
  } else if (!options.keyFile.empty()) {
    std::ifstream file(options.keyFile, std::ios::binary);
    if (!file) {
      *error = "cannot read the key file " + options.keyFile;
      return false;
    }
    // Only the first line counts: a blank first line is rejected even if later lines hold text.
    std::getline(file, *key);
    *key = Trimmed(*key);
    if (key->empty()) {
      *error = "the key file " + options.keyFile + " holds no key";
      return false;
    }
  } else if (const char* fromEnvironment = std::getenv("SIGSPAM_KEY")) {
    *key = fromEnvironment;
  }
  // This limit applies to every source, including --key and the environment.
  if (key->size() > kMaxKeyLength) {
    *error = "the service key is longer than 255 characters";
    return false;
  }
  return true;
}

// --no-proxy wins over --proxy. With neither, the setting stays kSystem, except for a loopback
// server, which is reached directly.
bool ResolveProxy(const EngineOptions& options, EngineSettings* settings, std::string* error) {
  if (options.noProxy) {
    settings->proxy = EngineSettings::Proxy::kDirect;
    return true;
  }
  if (options.proxy.empty()) {
    // The engine takes the system's proxy (http_proxy) on its own, also
    // for a server on this machine, which no proxy can reach.
    const std::string server = options.server.empty() ? kDefaultServer : options.server;
    if (IsLoopbackServer(server)) settings->proxy = EngineSettings::Proxy::kDirect;
    return true;
  }
  // Splitting at the last colon gives "cache:3128" the host "cache", digits "3128" and port 3128;
  // text without any colon leaves host and digits empty and is rejected.
  const size_t colon = options.proxy.rfind(':');
  const std::string host = colon == std::string::npos ? "" : options.proxy.substr(0, colon);
  const std::string digits = colon == std::string::npos ? "" : options.proxy.substr(colon + 1);
  int port = 0;
  // Capping the digits at five keeps the accumulated port within int before the range test;
  // "70000" passes this check but fails the 1 to 65535 test below, as does "0".
  bool valid =
      !host.empty() && host.size() <= kMaxProxyHostLength && !digits.empty() && digits.size() <= 5;
  for (char c : digits) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) port = port * 10 + (c - '0');
  }
  if (!valid || port < 1 || port > 65535) {
    *error = "--proxy takes host:port with a port from 1 to 65535, not \"" + options.proxy + "\"";
    return false;
  }
  settings->proxy = EngineSettings::Proxy::kExplicit;
  settings->proxyHost = host;
  settings->proxyPort = port;
  return true;
}

// An empty choice is an error. The path is made absolute against the current directory. Only a
// directory created here is restricted to its owner; the permissions of an existing one are left
// alone.
bool PrepareCacheDirectory(const EngineOptions& options, std::string* directory,
                           std::string* error) {
  std::string chosen = options.cacheDir.empty() ? DefaultCacheDirectory() : options.cacheDir;
  if (chosen.empty()) {
    *error =
        "no cache directory: set HOME or XDG_CACHE_HOME (LOCALAPPDATA on Windows), or "
        "pass --cache-dir";
    return false;
  }
  std::error_code ec;
  const fs::path path = fs::absolute(chosen, ec);
  if (ec) {
    *error = "bad cache directory " + chosen + ": " + ec.message();
    return false;
  }
  if (!fs::is_directory(path, ec)) {
    fs::create_directories(path, ec);
    if (ec) {
      *error = "cannot create the cache directory " + path.string() + ": " + ec.message();
      return false;
    }
    RestrictToOwner(path.string());
  }
  *directory = fs::path(path).make_preferred().string();
  if (!directory->ends_with(kDirectorySeparator)) directory->push_back(kDirectorySeparator);
  if (directory->size() > kMaxDirectoryLength) {
    *error = "the cache directory path " + *directory + " is longer than 256 characters";
    return false;
  }
  return true;
}

}  // namespace

bool ServiceUrls(const std::string& server, UrlTemplates* urls, std::string* reason) {
  std::string base = server;
  while (base.ends_with('/')) base.pop_back();
  if (!base.starts_with(kHttp) || base.size() == kHttp.size()) {
    *reason =
        "the server URL must start with http:// and name a host (the engine speaks plain HTTP)";
    return false;
  }
  if (base.find_first_of("/?#", kHttp.size()) != std::string::npos) {
    *reason = "the server URL takes a host and port only, no path";
    return false;
  }
  // "%" would be read as part of the template's key placeholder.
  if (base.find_first_of("% \t\r\n") != std::string::npos) {
    *reason = "the server URL may not hold \"%\" or white space";
    return false;
  }
  for (size_t i = 0; i < urls->size(); ++i) {
    (*urls)[i] = base + protocol::kEndpointTemplates[kSetUrlsOrder[i]];
    if ((*urls)[i].size() > kMaxTemplateLength) {
      *reason = "the server URL is too long";
      return false;
    }
  }
  return true;
}

// Compares host text only and resolves no name, so a host name other than localhost that points at
// this machine counts as remote.
bool IsLoopbackServer(const std::string& server) {
  const std::string host = HostPart(server);
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Without --server, serverText shows kDefaultServer in messages, but useDefaultUrls stays true, so
// the engine keeps its built-in URLs. The && chain stops at the first failure, so no cache
// directory is created when the key or the proxy is bad.
bool ResolveEngineOptions(const EngineOptions& options, EngineSettings* settings,
                          std::string* error) {
  settings->serverText = options.server.empty() ? kDefaultServer : options.server;
  if (!options.server.empty()) {
    std::string reason;
    if (!ServiceUrls(options.server, &settings->urls, &reason)) {
      *error = "bad --server \"" + options.server + "\": " + reason;
      return false;
    }
    settings->useDefaultUrls = false;
  }
  return ResolveKey(options, &settings->key, error) && ResolveProxy(options, settings, error) &&
         PrepareCacheDirectory(options, &settings->cacheDirectory, error);
}

}  // namespace sigspam::cli
