#include "engine_library.h"

#include <cstdlib>
#include <vector>

#include "library_loader.h"

namespace sigspam::cli {
namespace {

EngineLibrary g_library;
bool g_tried = false;
bool g_loaded = false;
std::string g_error;

std::vector<std::string> Candidates() {
  if (const char* named = std::getenv("SIGSPAM_LIBRARY"); named != nullptr && *named != '\0') {
    // An explicit choice is the only one: falling back to another copy
    // would hide the mistake.
    return {named};
  }
  std::vector<std::string> candidates = BundledEngineLibraries();
  candidates.emplace_back(kEngineLibraryFile);  // the loader's own search
  return candidates;
}

bool ResolveExports(void* handle, const std::string& path, std::string* error) {
  EngineLibrary library;
  library.path = path;
#define SIGSPAM_CLI_RESOLVE(result, name, parameters)                                        \
  library.name = reinterpret_cast<EngineLibrary::name##Function>(FindExport(handle, #name)); \
  if (library.name == nullptr) {                                                             \
    *error = path + " is not a sigspam engine library: it lacks the export " #name;          \
    return false;                                                                            \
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
    std::string reason;
    void* handle = OpenLibrary(candidate, &reason);
    if (handle == nullptr) {
      failures += "\n  " + reason;
      continue;
    }
    if (!ResolveExports(handle, candidate, &g_error)) {
      CloseLibrary(handle);
      *error = g_error;
      return false;
    }
    // The library stays loaded for the life of the process, as the engine
    // expects of its host (its state lives until unload).
    g_loaded = true;
    return true;
  }
  g_error = "cannot load the engine library " + std::string(kEngineLibraryFile) +
            " (set SIGSPAM_LIBRARY to its path):" + failures;
  *error = g_error;
  return false;
}

const EngineLibrary& EngineExports() { return g_library; }

}  // namespace sigspam::cli
