// The engine, reached the way any host program reaches it: the engine
// library (libsigspam.so, or sigspam.dll on Windows) is loaded at run time
// and its C exports are looked up by name. The scanner therefore depends
// on nothing but the library's exported interface, and a library that
// lacks an export is reported plainly.
//
// Load once on the main thread before any other use; afterwards EngineExports()
// may be used from any thread (the table never changes again).
#ifndef SIGSPAM_TOOLS_ENGINE_LIBRARY_H_
#define SIGSPAM_TOOLS_ENGINE_LIBRARY_H_

#include <string>
#include <type_traits>

#include "sigspam.h"

namespace sigspam::cli {

// Every export of include/sigspam.h: result, name, parameters. The
// pointer types are spelled with the header's calling convention (stdcall
// on 32-bit Windows, where a mismatch corrupts the stack on every call),
// and checked against the header's declarations below.
#define SIGSPAM_CLI_EXPORTS(X)                                                                   \
  X(int, UpdateDefinitions, (int))                                                               \
  X(int, WriteDefStat, (const char*))                                                            \
  X(int, WriteDefsToFile, (const char*))                                                         \
  X(void, GetStat, (int*, int*, int*))                                                           \
  X(int, GetProcessingTime, (int*))                                                              \
  X(void, GetLastErrorDescription, (char*))                                                      \
  X(void, ClearLastErrorDescription, (void))                                                     \
  X(void, GetMaxMinDef, (int*, int*))                                                            \
  X(int, SetURLs,                                                                                \
    (const char*, const char*, const char*, const char*, const char*, const char*, const char*)) \
  X(int, SetTimers, (int, int, int, int, int))                                                   \
  X(void, SetDebugLevel, (int))                                                                  \
  X(int, SetWebProxy, (char*, int))                                                              \
  X(int, SetOutputDirectory, (const char*))                                                      \
  X(int, IsSpam,                                                                                 \
    (const char*, const char*, const char*, const char*, const char*, const char*, int*))        \
  X(int, IsSpamByIP, (const char*))                                                              \
  X(int, IsSpamByMime, (const char*, int*))                                                      \
  X(int, IsSpamByMimeIP, (const char*))                                                          \
  X(int, Terminate, (void))                                                                      \
  X(const char*, NormalizeEmail,                                                                 \
    (const char*, const char*, const char*, const char*, const char*, int*))                     \
  X(int, FillString, (const char*, char*, int))                                                  \
  X(void, SetKey, (const char*))                                                                 \
  X(int, GetVersionMajor, (void))                                                                \
  X(int, GetVersionMinor, (void))                                                                \
  X(int, GetDefinitionCount, (void))                                                             \
  X(int, GetIPCount, (void))

// Pointers to the library's functions, named as the exports are.
struct EngineLibrary {
#define SIGSPAM_CLI_POINTER(result, name, parameters)      \
  using name##Function = result(SIGSPAM_CALL*) parameters; \
  name##Function name = nullptr;
  SIGSPAM_CLI_EXPORTS(SIGSPAM_CLI_POINTER)
#undef SIGSPAM_CLI_POINTER
  std::string path;  // the file that was loaded
};

// A table that disagrees with the header (a parameter or the calling
// convention) does not compile.
#define SIGSPAM_CLI_CHECK(result, name, parameters)                               \
  static_assert(std::is_same_v<EngineLibrary::name##Function, decltype(&::name)>, \
                "the pointer type of " #name " differs from its declaration");
SIGSPAM_CLI_EXPORTS(SIGSPAM_CLI_CHECK)
#undef SIGSPAM_CLI_CHECK

// Loads the library, trying in order:
// - the file named by $SIGSPAM_LIBRARY;
// - the library that belongs to the executable: libsigspam.so.1 in the
//   library directory of its installation (<prefix>/bin/sigspam ->
//   <prefix>/<libdir>/), sigspam.dll beside sigspam.exe on Windows;
// - the build tree's library (build/tools/sigspam -> build/src/);
// - the library wherever the system's loader finds it.
// False with a message fit for the user when none loads or one lacks an
// export. Later calls return the first call's result.
bool LoadEngineLibrary(std::string* error);

// The loaded library. Only after LoadEngineLibrary returned true.
const EngineLibrary& EngineExports();

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_ENGINE_LIBRARY_H_
