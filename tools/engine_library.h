// The engine, reached the way any host program reaches it: libsigspam.so
// is loaded at run time and its C exports are looked up by name. The
// scanner therefore depends on nothing but the library's exported
// interface, and a library that lacks an export is reported plainly.
//
// Load once on the main thread before any other use; afterwards EngineExports()
// may be used from any thread (the table never changes again).
#ifndef SIGSPAM_TOOLS_ENGINE_LIBRARY_H_
#define SIGSPAM_TOOLS_ENGINE_LIBRARY_H_

#include <string>

#include "sigspam.h"

namespace sigspam::cli {

// Every export of include/sigspam.h, by name.
#define SIGSPAM_CLI_EXPORTS(X) \
  X(UpdateDefinitions)         \
  X(WriteDefStat)              \
  X(WriteDefsToFile)           \
  X(GetStat)                   \
  X(GetProcessingTime)         \
  X(GetLastErrorDescription)   \
  X(ClearLastErrorDescription) \
  X(GetMaxMinDef)              \
  X(SetURLs)                   \
  X(SetTimers)                 \
  X(SetDebugLevel)             \
  X(SetWebProxy)               \
  X(SetOutputDirectory)        \
  X(IsSpam)                    \
  X(IsSpamByIP)                \
  X(IsSpamByMime)              \
  X(IsSpamByMimeIP)            \
  X(Terminate)                 \
  X(NormalizeEmail)            \
  X(FillString)                \
  X(SetKey)                    \
  X(GetVersionMajor)           \
  X(GetVersionMinor)           \
  X(GetDefinitionCount)        \
  X(GetIPCount)

// Pointers to the library's functions, named as the exports are.
struct EngineLibrary {
#define SIGSPAM_CLI_POINTER(name) decltype(&::name) name = nullptr;
  SIGSPAM_CLI_EXPORTS(SIGSPAM_CLI_POINTER)
#undef SIGSPAM_CLI_POINTER
  std::string path;  // the file that was loaded
};

// Loads the library, trying in order:
// - the file named by $SIGSPAM_LIBRARY;
// - libsigspam.so.1 in the library directory of the installation the
//   executable belongs to (<prefix>/bin/sigspam -> <prefix>/<libdir>/);
// - the build tree's library (build/tools/sigspam -> build/src/);
// - libsigspam.so.1 wherever the system's loader finds it.
// False with a message fit for the user when none loads or one lacks an
// export. Later calls return the first call's result.
bool LoadEngineLibrary(std::string* error);

// The loaded library. Only after LoadEngineLibrary returned true.
const EngineLibrary& EngineExports();

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_ENGINE_LIBRARY_H_
