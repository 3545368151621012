/*
 * Builds the text of the two cache files and hands it to WriteCacheText: a "<removal position>;"
 * header from the update state, then one comma-separated record per database entry, each ended by
 * kRecordTerminator. StartText reserves the first step and appends the header; each writer then
 * walks its database through a callback and appends records until an append fails. Nothing is
 * written when the walk produced no record.
 */
#include "update/cache_writers.h"

#include <charconv>
#include <cstdint>
#include <new>

#include "base/engine_locks.h"
#include "base/last_error.h"
#include "definitions/definition_store.h"
#include "iplist/blocked_ip_list.h"
#include "storage/cache_file.h"
#include "update/reply_records.h"
#include "update/update_state.h"

namespace sigspam {
namespace {

void AppendNumber(std::string* out, int32_t value) {
  char digits[16];
  // Sixteen characters hold any int32_t; the longest, "-2147483648", has eleven.
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  out->append(digits, result.ptr);
}

// Starts the text with "<removal position>;". False (with the allocation
// message of `writer` in the last-error text) if the composing buffer
// cannot be had.
bool StartText(const char* allocationFormat, int32_t UpdateState::*removalPosition,
               CacheText* text) {
  try {
    text->text.reserve(kCacheBufferStep);
  } catch (const std::bad_alloc&) {
    SetLastError(allocationFormat, static_cast<int>(kCacheBufferStep));
    return false;
  }
  text->capacity = kCacheBufferStep;
  int32_t position;
  {
    // Only the copy of the position is taken under the ID-range lock; the header is composed after
    // the lock is released.
    EngineLockGuard guard(EngineLockId::kIdRange);
    position = UpdateServiceState().*removalPosition;
  }
  // A removal position of 4521 gives the header "4521;".
  std::string header;
  AppendNumber(&header, position);
  header.push_back(';');
  return AppendToBuffer(text, header);
}

}  // namespace

int RenewDefinitionCacheFile(const std::string& path) {
  if (path.empty()) return 0;
  CacheText text;
  if (!StartText("RenewDefinitionCacheFile: Couldn't allocate %d bytes",
                 &UpdateState::minDefinitionId, &text)) {
    return 0;
  }
  bool ok = true;
  int records = 0;
  std::string record;
  ForEachDefinition([&](const DefinitionRecord& definition) {
    // The walk cannot be stopped from the callback, so after a failed append the remaining entries
    // are skipped here.
    if (!ok) return;
    record.clear();
    // Layout: id, signature, four attributes, date text, then the terminator.
    AppendNumber(&record, definition.id);
    record.push_back(',');
    record.append(definition.signature);
    for (int32_t attribute : {definition.attribute1, definition.attribute2, definition.attribute3,
                              definition.attribute4}) {
      record.push_back(',');
      AppendNumber(&record, attribute);
    }
    record.push_back(',');
    record.append(definition.dateText());
    record.append(kRecordTerminator);
    ok = AppendToBuffer(&text, record);
    ++records;
  });
  // records also counts the entry whose append failed, so 0 means the walk saw no entry at all;
  // the existing file is then left as it is.
  if (!ok || records == 0) return 0;
  return WriteCacheText(path, text.text) ? 1 : 0;
}

int RenewBlockedIPCacheFile(const std::string& path) {
  if (path.empty()) return 0;
  CacheText text;
  if (!StartText("RenewBlockedIPCacheFile: Couldn't allocate %d byte", &UpdateState::minIpId,
                 &text)) {
    return 0;
  }
  bool ok = true;
  int records = 0;
  std::string record;
  WalkBlockedIps([&](const BlockedIpRecord& entry) {
    if (!ok) return;
    record.clear();
    AppendNumber(&record, entry.id);
    record.push_back(',');
    // Layout: id, address, date text, then the terminator.
    record.append(entry.address);
    record.push_back(',');
    record.append(entry.dateText);
    record.append(kRecordTerminator);
    ok = AppendToBuffer(&text, record);
    ++records;
  });
  if (!ok || records == 0) return 0;
  return WriteCacheText(path, text.text) ? 1 : 0;
}

}  // namespace sigspam
