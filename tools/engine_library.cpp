#include "engine_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#ifndef SIGSPAM_INSTALL_LIBDIR
#define SIGSPAM_INSTALL_LIBDIR "lib"
#endif

namespace sigspam::cli {
namespace {

constexpr char kLibraryName[] = "libsigspam.so.1";

EngineLibrary g_library;
bool g_tried = false;
bool g_loaded = false;
std::string g_error;

std::filesystem::path ExecutableDirectory() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

std::vector<std::string> Candidates() {
  std::vector<std::string> candidates;
  if (const char* named = std::getenv("SIGSPAM_LIBRARY"); named != nullptr && *named != '\0') {
    // An explicit choice is the only one: falling back to another copy
    // would hide the mistake.
    candidates.emplace_back(named);
    return candidates;
  }
  const std::filesystem::path directory = ExecutableDirectory();
  if (!directory.empty()) {
    for (const std::filesystem::path& relative :
         {std::filesystem::path("..") / SIGSPAM_INSTALL_LIBDIR, std::filesystem::path("../src")}) {
      std::error_code ec;
      const std::filesystem::path file = directory / relative / kLibraryName;
      if (std::filesystem::exists(file, ec)) candidates.push_back(file.lexically_normal().string());
    }
  }
  candidates.emplace_back(kLibraryName);  // the loader's own search
  return candidates;
}

bool ResolveExports(void* handle, const std::string& path, std::string* error) {
  EngineLibrary library;
  library.path = path;
#define SIGSPAM_CLI_RESOLVE(name)                                                   \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name));    \
  if (library.name == nullptr) {                                                    \
    *error = path + " is not a sigspam engine library: it lacks the export " #name; \
    return false;                                                                   \
  }
  SIGSPAM_CLI_EXPORTS(SIGSPAM_CLI_RESOLVE)
#undef SIGSPAM_CLI_RESOLVE
  g_library = library;
  return true;
}

}  // namespace

bool LoadEngineLibrary(std::string* error) {
  if (g_tried) {
    *error = g_error;
    return g_loaded;
  }
  g_tried = true;
  std::string failures;
  for (const std::string& candidate : Candidates()) {
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = dlerror();
      failures += "\n  " + (reason != nullptr ? std::string(reason) : candidate);
      continue;
    }
    if (!ResolveExports(handle, candidate, &g_error)) {
      dlclose(handle);
      *error = g_error;
      return false;
    }
    // The library stays loaded for the life of the process, as the engine
    // expects of its host (its state lives until unload).
    g_loaded = true;
    return true;
  }
  g_error = "cannot load the engine library " + std::string(kLibraryName) +
            " (set SIGSPAM_LIBRARY to its path):" + failures;
  *error = g_error;
  return false;
}

const EngineLibrary& EngineExports() { return g_library; }

}  // namespace sigspam::cli
