#include <windows.h>

#include <filesystem>
#include <system_error>

#include "library_loader.h"
#include "windows_error.h"

namespace sigspam::cli {

const char kEngineLibraryFile[] = "sigspam.dll";

std::vector<std::string> BundledEngineLibraries() {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof(self));
  if (length == 0 || length >= sizeof(self)) return found;
  // The distribution keeps the DLL beside sigspam.exe; the build tree has
  // it in src/ beside tools/.
  const fs::path directory = fs::path(self).parent_path();
  for (const fs::path& candidate :
       {directory / kEngineLibraryFile, directory / ".." / "src" / kEngineLibraryFile}) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) found.push_back(candidate.lexically_normal().string());
  }
  return found;
}

void* OpenLibrary(const std::string& path, std::string* error) {
  // No message box for a missing or damaged file: the reason goes to the
  // caller.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE library = LoadLibraryA(path.c_str());
  const DWORD code = GetLastError();
  SetErrorMode(previous);
  if (library == nullptr) *error = path + ": " + WindowsErrorText(code);
  return reinterpret_cast<void*>(library);
}

void* FindExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace sigspam::cli
