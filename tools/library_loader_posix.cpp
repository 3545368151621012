/*
 * Finds the engine library beside the running executable, located through /proc/self/exe, and
 * loads it and its exports with dlopen, dlsym and dlclose.
 */
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "library_loader.h"

#ifndef SIGSPAM_INSTALL_LIBDIR
#define SIGSPAM_INSTALL_LIBDIR "lib"
#endif

namespace sigspam::cli {

const char kEngineLibraryFile[] = "libsigspam.so.1";

std::vector<std::string> BundledEngineLibraries() {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc/self/exe link the list stays empty.
  if (ec) return found;
  // <prefix>/bin/sigspam -> <prefix>/<libdir>/; build/tools/sigspam ->
  // build/src/.
  for (const fs::path& relative : {fs::path("..") / SIGSPAM_INSTALL_LIBDIR, fs::path("../src")}) {
    const fs::path file = self.parent_path() / relative / kEngineLibraryFile;
    if (fs::exists(file, ec)) found.push_back(file.lexically_normal().string());
  }
  return found;
}

void* OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at a later
  // call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null; the path then names the failure instead.
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : path + ": cannot be loaded";
  }
  return library;
}

void* FindExport(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

}  // namespace sigspam::cli
