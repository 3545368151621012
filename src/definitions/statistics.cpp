#include "definitions/statistics.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "base/engine_locks.h"
#include "definitions/definition_store.h"

namespace sigspam {
namespace {

constexpr int kFormatBufferSize = 1024;

std::atomic<double> g_newest{-1};
std::atomic<double> g_oldest{1e30};

// Truncation toward zero; a value without a 32-bit integer reads 0.
int TruncateToInt(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
  return static_cast<int>(value);
}

bool WriteAll(std::FILE* file, const void* data, size_t size) {
  return std::fwrite(data, 1, size, file) == size;
}

}  // namespace

void DefinitionDateRange(int* newest, int* oldest) {
  double newestTime = -1;
  double oldestTime = 1e30;
  {
    EngineLockGuard guard(EngineLockId::kDefinitions, LockMode::kShared);
    Definitions().ForEach([&](const DefinitionRecord& record) {
      if (record.issuedAt < oldestTime) oldestTime = record.issuedAt;
      if (record.issuedAt > newestTime) newestTime = record.issuedAt;
    });
    g_newest.store(newestTime);
    g_oldest.store(oldestTime);
  }
  if (newest != nullptr) *newest = TruncateToInt(newestTime);
  if (oldest != nullptr) *oldest = TruncateToInt(oldestTime);
}

void LastDateExtremes(double* newest, double* oldest) {
  *newest = g_newest.load();
  *oldest = g_oldest.load();
}

int WriteKeywordStatistics(const char* path) {
  if (path == nullptr) return 0;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return 0;
  bool ok = true;
  for (;;) {
    // The counts are whole only once the keywords a download created are
    // linked to the definitions stored before them; an update may create
    // more between the two locks.
    LinkDeferredKeywords();
    EngineLockGuard guard(EngineLockId::kDefinitions, LockMode::kShared);
    if (Definitions().keywordLinksDeferred()) continue;
    int64_t total = 0;
    char line[kFormatBufferSize];
    Definitions().keywords().ForEach([&](const KeywordEntry& entry) {
      if (!ok) return;
      const int count = static_cast<int>(entry.definitionCount);
      const int length =
          std::snprintf(line, sizeof(line), "%s, %d\r\n", entry.keyword.c_str(), count);
      ok = WriteAll(file, line, static_cast<size_t>(length));
      total += count;
    });
    if (ok) {
      const int length =
          std::snprintf(line, sizeof(line), "Total is %d\r\n", static_cast<int>(total));
      ok = WriteAll(file, line, static_cast<size_t>(length));
    }
    break;
  }
  // Buffered bytes reach the file only here, so a late failure shows up
  // at close.
  if (std::fclose(file) != 0) ok = false;
  return ok ? 1 : 0;
}

int DumpDefinitions(const char* path) {
  if (path == nullptr) return 0;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return 0;
  bool ok = true;
  {
    EngineLockGuard guard(EngineLockId::kDefinitions, LockMode::kShared);
    char numbers[kFormatBufferSize];
    std::string record;
    Definitions().ForEach([&](const DefinitionRecord& definition) {
      if (!ok) return;
      record.clear();
      std::snprintf(numbers, sizeof(numbers), "%d,", definition.id);
      record += numbers;
      record += definition.signature;
      std::snprintf(numbers, sizeof(numbers), ",%d,%d,%d,%d,", definition.attribute1,
                    definition.attribute2, definition.attribute3, definition.attribute4);
      record += numbers;
      // The date text is written whole: it is the record's last field and
      // cutting it would change what a reader gets back.
      record += definition.dateText();
      record += "{[]}";
      ok = WriteAll(file, record.data(), record.size());
    });
  }
  if (std::fclose(file) != 0) ok = false;
  return ok ? 1 : 0;
}

}  // namespace sigspam
