// Loading a shared library at run time and finding its functions by name:
// dlopen on POSIX systems, LoadLibraryA on Windows. One implementation per
// system (library_loader_posix.cpp, library_loader_windows.cpp).
#ifndef SIGSPAM_TOOLS_LIBRARY_LOADER_H_
#define SIGSPAM_TOOLS_LIBRARY_LOADER_H_

#include <string>
#include <vector>

namespace sigspam::cli {

// The engine library's file name on this system: the name the system's
// loader looks for when no path is given.
extern const char kEngineLibraryFile[];

// The engine library files that belong to the running executable, in the
// order to try, each one only when it exists: beside it or in the
// installation's library directory, then in the build tree.
std::vector<std::string> BundledEngineLibraries();

// Loads the library at `path` (or, without a directory, wherever the
// system's loader finds it). Null with the system's reason in *error.
void* OpenLibrary(const std::string& path, std::string* error);

// The address of the export `name`, or null when the library lacks it.
// 32-bit Windows exports are looked up by their undecorated names.
void* FindExport(void* library, const char* name);

// Unloads a library that OpenLibrary returned.
void CloseLibrary(void* library);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_LIBRARY_LOADER_H_
