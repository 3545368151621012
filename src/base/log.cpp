/*
 * Writes log lines. WriteLogFormat and WorkerLog format into a 1,024-byte buffer and pass the text
 * to WriteLog, which returns 0 at once when the debug level is 0. Otherwise, under the log lock,
 * it prefixes the local time, cuts the message to fit, appends the line to the log file and echoes
 * it to standard output.
 */
#include "base/log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/engine_locks.h"
#include "base/output_settings.h"

namespace sigspam {
namespace {

// The current local time as ctime renders it, without the newline.
std::string TimeText() {
  char buffer[128];
  const std::time_t now = std::time(nullptr);
  if (ctime_r(&now, buffer) == nullptr) return std::string();
  std::string text(buffer);
  // ctime_r ends its text with a newline; dropping it lets the blank and the message follow on the
  // same line.
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace

int AppendToFile(const char* path, std::string_view text) {
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) {
    std::printf("Can't open file %s\n", path);
    std::fflush(stdout);
    return 0;
  }
  const size_t written = std::fwrite(text.data(), 1, text.size(), file);
  if (written == text.size()) {
    std::fclose(file);
    return 1;
  }
  std::printf("Write Error\n");
  std::fflush(stdout);
  std::fclose(file);
  return 0;
}

int WriteLog(std::string_view message) {
  OutputSettings& settings = Output();
  if (settings.debugLevel.load(std::memory_order_relaxed) == 0) return 0;
  EngineLockGuard guard(EngineLockId::kLog);

  const std::string time = TimeText();
  // Room for the message: the line buffer less time, blank, CR LF and NUL.
  const size_t room = kLogLineSize - time.size() - 1 - 2 - 1;
  if (message.size() > room) message = message.substr(0, room);

  std::string line;
  line.reserve(time.size() + 1 + message.size() + 2);
  line.append(time).append(" ").append(message).append("\r\n");

  // The result of the file write is not checked, so the line still reaches standard output and 1
  // is returned when AppendToFile fails.
  AppendToFile(settings.logFilePath, line);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 1;
}

int WriteLogFormat(const char* format, ...) {
  if (Output().debugLevel.load(std::memory_order_relaxed) == 0) return 0;
  char message[kLogLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  return WriteLog(message);
}

int WorkerLogV(bool logEnabled, const char* workerName, const char* format, va_list args) {
  if (!logEnabled) return 0;
  char message[kLogLineSize];
  std::vsnprintf(message, sizeof(message), format, args);
  // The name is added after formatting, so the message alone is cut at 1,023 bytes and WriteLog
  // then cuts the whole line again.
  std::string line(workerName);
  line.append(": ").append(message);
  WriteLog(line);
  return 1;
}

int WorkerLog(bool logEnabled, const char* workerName, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = WorkerLogV(logEnabled, workerName, format, args);
  va_end(args);
  return result;
}

}  // namespace sigspam
