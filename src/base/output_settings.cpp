#include "base/output_settings.h"

#include <cstdio>
#include <cstring>

#include "base/engine_locks.h"

namespace sigspam {

OutputSettings::OutputSettings() { std::memcpy(logFilePath, kLogFileName, sizeof(kLogFileName)); }

OutputSettings& Output() {
  // Leaked on purpose: worker threads may still log while static
  // destructors run at process exit.
  static OutputSettings* settings = new OutputSettings();
  return *settings;
}

int ChangeOutputDirectory(const char* directory) {
  const size_t length = std::strlen(directory);
  if (length > static_cast<size_t>(kMaxOutputDirectoryLength)) return 0;
  OutputSettings& settings = Output();
  // The log writer reads the path under the log lock; take it so a change
  // while workers log never shows them half a path.
  EngineLockGuard guard(EngineLockId::kLog);
  std::memcpy(settings.outputDirectory, directory, length + 1);
  std::snprintf(settings.logFilePath, sizeof(settings.logFilePath), "%s%s", directory,
                kLogFileName);
  return 1;
}

}  // namespace sigspam
