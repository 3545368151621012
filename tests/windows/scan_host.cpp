// A small scanning host, built from this one source for Linux (loading
// libsigspam.so) and for Windows (loading sigspam.dll), so that the two
// engines can be driven the same way and their answers compared byte for
// byte:
//
//   scan_host LIBRARY SERVER KEY OUTPUT_DIRECTORY LIST
//
// It loads the engine from LIBRARY, points it at the definitions server
// SERVER ("http://host:port", or "none" to start from the cache files
// alone), starts the update service with the service key KEY and the cache
// directory OUTPUT_DIRECTORY (which must end in the system's separator),
// and then, for every message file named in the file LIST (one path a
// line), prints one line:
//
//   result NAME VERDICT DEFINITION-ID NORMALISED-LENGTH NORMALISED-HASH
//
// (the engine prints progress lines of its own on the same output).
// VERDICT and DEFINITION-ID are IsSpamByMime's; the normalised text is
// NormalizeEmail's over the whole message as its body, hashed with 64-bit
// FNV-1a. A leading mbox "From " line is not part of the message. The
// line "result definitions: N blocked: M" comes first. SCAN_HOST_LOG=1 in
// the environment switches the engine's log on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "sigspam.h"
#include "sigspam_protocol.h"

namespace {

#if defined(_WIN32)
using Library = HMODULE;
Library Open(const char* path) { return LoadLibraryA(path); }
void* Symbol(Library library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}
#else
using Library = void*;
Library Open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* Symbol(Library library, const char* name) { return dlsym(library, name); }
#endif

struct Engine {
  decltype(&::SetKey) SetKey;
  decltype(&::SetURLs) SetURLs;
  decltype(&::SetOutputDirectory) SetOutputDirectory;
  decltype(&::SetWebProxy) SetWebProxy;
  decltype(&::SetDebugLevel) SetDebugLevel;
  decltype(&::UpdateDefinitions) UpdateDefinitions;
  decltype(&::IsSpamByMime) IsSpamByMime;
  decltype(&::NormalizeEmail) NormalizeEmail;
  decltype(&::GetDefinitionCount) GetDefinitionCount;
  decltype(&::GetIPCount) GetIPCount;
  decltype(&::GetLastErrorDescription) GetLastErrorDescription;
  decltype(&::Terminate) Terminate;
};

template <typename F>
bool Bind(Library library, const char* name, F* function) {
  *function = reinterpret_cast<F>(Symbol(library, name));
  if (*function == nullptr) std::cerr << "scan_host: no export " << name << "\n";
  return *function != nullptr;
}

uint64_t Fnv1a(const char* text, int length) {
  uint64_t hash = 14695981039346656037ull;
  for (int i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(text[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string ReadMessage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string message = bytes.str();
  if (message.rfind("From ", 0) == 0) {
    const size_t end = message.find('\n');
    message.erase(0, end == std::string::npos ? message.size() : end + 1);
  }
  return message;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: scan_host LIBRARY SERVER KEY OUTPUT_DIRECTORY LIST\n";
    return 2;
  }
  Library library = Open(argv[1]);
  if (library == nullptr) {
    std::cerr << "scan_host: cannot load " << argv[1] << "\n";
    return 2;
  }
  Engine e{};
  if (!Bind(library, "SetKey", &e.SetKey) || !Bind(library, "SetURLs", &e.SetURLs) ||
      !Bind(library, "SetOutputDirectory", &e.SetOutputDirectory) ||
      !Bind(library, "SetWebProxy", &e.SetWebProxy) ||
      !Bind(library, "SetDebugLevel", &e.SetDebugLevel) ||
      !Bind(library, "UpdateDefinitions", &e.UpdateDefinitions) ||
      !Bind(library, "IsSpamByMime", &e.IsSpamByMime) ||
      !Bind(library, "NormalizeEmail", &e.NormalizeEmail) ||
      !Bind(library, "GetDefinitionCount", &e.GetDefinitionCount) ||
      !Bind(library, "GetIPCount", &e.GetIPCount) ||
      !Bind(library, "GetLastErrorDescription", &e.GetLastErrorDescription) ||
      !Bind(library, "Terminate", &e.Terminate)) {
    return 2;
  }

  // Without a server every URL is one the engine cannot fetch: its first
  // cycle fails at once, after loading the cache files.
  const bool online = std::string(argv[2]) != "none";
  // The SetURLs order: the last two places swap the two range queries.
  using namespace sigspam::protocol;
  const Endpoint order[7] = {kNewDefinitions, kOmissions,         kRemovedDefinitions,
                             kNewBlockedIps,  kRemovedBlockedIps, kBlockedIpRange,
                             kDefinitionRange};
  std::string urls[7];
  for (int i = 0; i < 7; ++i)
    urls[i] = online ? argv[2] + std::string(kEndpointTemplates[order[i]]) : "offline:";
  char noProxy[] = "";
  e.SetWebProxy(noProxy, 0);
  e.SetKey(argv[3]);
  // The engine's log (virevi.txt in the output directory), when asked for.
  const char* debug = std::getenv("SCAN_HOST_LOG");
  e.SetDebugLevel(debug != nullptr && *debug == '1' ? 1 : 0);
  if (!e.SetOutputDirectory(argv[4]) ||
      !e.SetURLs(urls[0].c_str(), urls[1].c_str(), urls[2].c_str(), urls[3].c_str(),
                 urls[4].c_str(), urls[5].c_str(), urls[6].c_str())) {
    std::cerr << "scan_host: refused the settings\n";
    return 2;
  }
  const int started = e.UpdateDefinitions(1);
  if (online && started <= 0) {
    char error[SIGSPAM_ERROR_TEXT_SIZE] = {};
    e.GetLastErrorDescription(error);
    std::cerr << "scan_host: the update service did not start (" << started << "): " << error
              << "\n";
    e.Terminate();
    return 2;
  }

  // The engine's progress output may have left a line open.
  std::cout << "\nresult definitions: " << e.GetDefinitionCount() << " blocked: " << e.GetIPCount()
            << "\n";
  std::ifstream list(argv[5]);
  std::string path;
  while (std::getline(list, path)) {
    if (!path.empty() && path.back() == '\r') path.pop_back();
    if (path.empty()) continue;
    const std::string message = ReadMessage(path);
    int id = 0;
    const int verdict = e.IsSpamByMime(message.c_str(), &id);
    int length = 0;
    const char* text = e.NormalizeEmail(message.c_str(), "", "", "", "", &length);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(text != nullptr ? Fnv1a(text, length) : 0));
    std::cout << "result " << BaseName(path) << " " << verdict << " " << id << " " << length << " "
              << hash << "\n";
  }
  e.Terminate();
  return 0;
}
