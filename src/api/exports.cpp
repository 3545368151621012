// The exported C interface. Each export is a thin entry point into the
// module that does the work. Nothing may throw across this boundary: every
// export catches whatever escapes and answers with its failure value. Null
// text pointers count as empty texts unless an export refuses them.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "api/version.h"
#include "base/engine_locks.h"
#include "base/last_error.h"
#include "base/output_settings.h"
#include "definitions/definition_store.h"
#include "definitions/statistics.h"
#include "engine/classification.h"
#include "engine/processing_times.h"
#include "engine/record_counts.h"
#include "iplist/blocked_ip_list.h"
#include "sigspam.h"
#include "update/service_config.h"
#include "update/update_service.h"
#include "web/shared_web_client.h"
#include "web/web_client.h"

namespace {

// Maps a null pointer to an empty literal, so callees always get a valid C string. Exports that
// must tell null from empty (WriteDefStat, WriteDefsToFile, SetOutputDirectory, SetKey) check the
// raw pointer themselves.
const char* Text(const char* text) { return text == nullptr ? "" : text; }

// Runs `body`; an exception becomes `failure`, with the reason in the
// last-error text under the export's name.
template <typename Result, typename Body>
Result Guarded(const char* name, Result failure, Body&& body) noexcept {
  // The body's return value must convert to Result. The handlers are ordered so that bad_alloc,
  // which derives from std::exception, is caught first and logged as "out of memory" rather than
  // by its what() text.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    sigspam::SetLastError("%s: out of memory", name);
  } catch (const std::exception& e) {
    sigspam::SetLastError("%s: %s", name, e.what());
  } catch (...) {
    sigspam::SetLastError("%s: internal error", name);
  }
  // Reached only after one of the handlers has written the last-error text.
  return failure;
}

// Wraps a void body as one returning 0 so it can reuse Guarded; the 0 is discarded and failures
// show only in the last-error text.
template <typename Body>
void GuardedVoid(const char* name, Body&& body) noexcept {
  Guarded(name, 0, [&] {
    body();
    return 0;
  });
}

}  // namespace

extern "C" {

SIGSPAM_API int SIGSPAM_CALL UpdateDefinitions(int threaded) {
  return Guarded("UpdateDefinitions", 0, [&] { return sigspam::StartUpdateService(threaded); });
}

SIGSPAM_API int SIGSPAM_CALL WriteDefStat(const char* path) {
  return Guarded("WriteDefStat", 0,
                 [&] { return path == nullptr ? 0 : sigspam::WriteKeywordStatistics(path); });
}

SIGSPAM_API int SIGSPAM_CALL WriteDefsToFile(const char* path) {
  return Guarded("WriteDefsToFile", 0,
                 [&] { return path == nullptr ? 0 : sigspam::DumpDefinitions(path); });
}

// The three output pointers are passed on unchecked.
SIGSPAM_API void SIGSPAM_CALL GetStat(int* definitions, int* omissions, int* blockedIps) {
  GuardedVoid("GetStat", [&] { sigspam::CountRecords(definitions, omissions, blockedIps); });
}

// Writes match time to times[0] and total time to times[1], each a uint32 milliseconds value cast
// to int. The two relaxed loads are independent, so the pair may come from different
// classifications. The result is 0 on every path.
SIGSPAM_API int SIGSPAM_CALL GetProcessingTime(int* times) {
  return Guarded("GetProcessingTime", 0, [&] {
    if (times == nullptr) return 0;
    const sigspam::ProcessingTimes& last = sigspam::LastProcessingTimes();
    times[0] = static_cast<int>(last.matchTimeMs.load(std::memory_order_relaxed));
    times[1] = static_cast<int>(last.totalTimeMs.load(std::memory_order_relaxed));
    return 0;
  });
}

// The buffer must hold the whole last-error text, up to kLastErrorSize bytes with its terminator,
// since the copy takes no size.
SIGSPAM_API void SIGSPAM_CALL GetLastErrorDescription(char* buffer) {
  GuardedVoid("GetLastErrorDescription", [&] {
    if (buffer != nullptr) sigspam::CopyLastError(buffer);
  });
}

SIGSPAM_API void SIGSPAM_CALL ClearLastErrorDescription(void) {
  GuardedVoid("ClearLastErrorDescription", [] { sigspam::ClearLastError(); });
}

SIGSPAM_API void SIGSPAM_CALL GetMaxMinDef(int* newest, int* oldest) {
  GuardedVoid("GetMaxMinDef", [&] { sigspam::DefinitionDateRange(newest, oldest); });
}

SIGSPAM_API int SIGSPAM_CALL SetURLs(const char* definitions, const char* omissions,
                                     const char* removedDefinitions, const char* blockedIps,
                                     const char* removedBlockedIps, const char* blockedIpRange,
                                     const char* definitionRange) {
  return Guarded("SetURLs", 0, [&] {
    return sigspam::SetUrlTemplates(definitions, omissions, removedDefinitions, blockedIps,
                                    removedBlockedIps, blockedIpRange, definitionRange);
  });
}

SIGSPAM_API int SIGSPAM_CALL SetTimers(int definitions, int omissions, int removedDefinitions,
                                       int blockedIps, int removedBlockedIps) {
  return Guarded("SetTimers", 0, [&] {
    return sigspam::SetWorkerIntervals(definitions, omissions, removedDefinitions, blockedIps,
                                       removedBlockedIps);
  });
}

SIGSPAM_API void SIGSPAM_CALL SetDebugLevel(int level) {
  GuardedVoid("SetDebugLevel",
              [&] { sigspam::Output().debugLevel.store(level, std::memory_order_relaxed); });
}

// Answers 0 when there is no shared client, as after Terminate or a failed client construction. A
// null proxy becomes an empty string.
SIGSPAM_API int SIGSPAM_CALL SetWebProxy(char* proxy, int port) {
  return Guarded("SetWebProxy", 0, [&] {
    sigspam::WebClient* client = sigspam::SharedWebClient();
    if (client == nullptr) return 0;
    return client->SetProxy(Text(proxy), port);
  });
}

SIGSPAM_API int SIGSPAM_CALL SetOutputDirectory(const char* directory) {
  return Guarded("SetOutputDirectory", 0, [&] {
    return directory == nullptr ? 0 : sigspam::ChangeOutputDirectory(directory);
  });
}

SIGSPAM_API int SIGSPAM_CALL IsSpam(const char* body, const char* to, const char* cc,
                                    const char* from, const char* replyTo, const char* senderIp,
                                    int* definitionId) {
  // definitionId is optional: a local stands in when it is null, so the classifier always writes
  // through a valid pointer. The id is zeroed before the guarded call, so it reads 0 even when
  // classification throws.
  int ignored = 0;
  int* id = definitionId != nullptr ? definitionId : &ignored;
  *id = 0;
  return Guarded("IsSpam", 0, [&] {
    // senderIp is passed unchanged, not through Text, so a null reaches ClassifyWithSender as
    // null.
    return sigspam::ClassifyWithSender(Text(body), Text(to), Text(cc), Text(from), Text(replyTo),
                                       senderIp, id);
  });
}

SIGSPAM_API int SIGSPAM_CALL IsSpamByIP(const char* ip) {
  // Failure is -1 here, unlike the 0 of the other classifying exports.
  return Guarded("IsSpamByIP", -1, [&] { return sigspam::CheckSenderIp(Text(ip)); });
}

SIGSPAM_API int SIGSPAM_CALL IsSpamByMime(const char* mimeMessage, int* definitionId) {
  int ignored = 0;
  int* id = definitionId != nullptr ? definitionId : &ignored;
  *id = 0;
  return Guarded("IsSpamByMime", 0,
                 [&] { return sigspam::ClassifyMimeMessage(Text(mimeMessage), id); });
}

SIGSPAM_API int SIGSPAM_CALL IsSpamByMimeIP(const char* mimeMessage) {
  return Guarded("IsSpamByMimeIP", 0, [&] { return sigspam::CheckRelayIps(Text(mimeMessage)); });
}

// Order of the stop: interrupt waits, stop the workers, release the shared index and omissions,
// then take the locks out of use. The locks are retired only once no worker thread is left to run
// beside the host without them.
SIGSPAM_API int SIGSPAM_CALL Terminate(void) {
  GuardedVoid("Terminate", [] {
    // Every network wait and retry pause ends now, so the ordered stop
    // below never waits on the service.
    sigspam::InterruptService();
    sigspam::StopAndReleaseWorkers();
    sigspam::ReleaseKeywordIndex();
    sigspam::ClearPublishedOmissions();
    if (sigspam::LocksReady()) sigspam::DestroyEngineLocks();
    sigspam::DestroySharedWebClient();
  });
  // Returns 1 even when a step threw; the reason then appears only in the last-error text.
  return 1;
}

SIGSPAM_API const char* SIGSPAM_CALL NormalizeEmail(const char* body, const char* to,
                                                    const char* cc, const char* from,
                                                    const char* replyTo, int* length) {
  int ignored = 0;
  int* size = length != nullptr ? length : &ignored;
  // On failure the host receives an empty literal instead of null, so the returned pointer is
  // always readable.
  return Guarded("NormalizeEmail", static_cast<const char*>(""), [&] {
    return sigspam::NormalizeForHost(Text(body), Text(to), Text(cc), Text(from), Text(replyTo),
                                     size);
  });
}

SIGSPAM_API int SIGSPAM_CALL FillString(const char* name, char* buffer, int size) {
  return Guarded("FillString", 0, [&] {
    // With version 1 and 51 the text is "1.51", length 4, so the buffer size must be at least 5.
    char version[32];
    std::snprintf(version, sizeof(version), "%d.%d", sigspam::kVersionMajor,
                  sigspam::kVersionMinor);
    if (name == nullptr || buffer == nullptr) return 0;
    // Compared over "version" and its terminator.
    if (std::strcmp(name, "version") != 0) return 0;
    const int length = static_cast<int>(std::strlen(version));
    // Rejects any buffer without room for the terminator, including a size of zero or below.
    if (length >= size) return 0;
    // Copies length + 1 bytes so that the terminator is included.
    std::memcpy(buffer, version, length + 1);
    return 1;
  });
}

SIGSPAM_API void SIGSPAM_CALL SetKey(const char* key) {
  GuardedVoid("SetKey", [&] {
    if (key != nullptr) sigspam::SetServiceKey(key);
  });
}

SIGSPAM_API int SIGSPAM_CALL GetVersionMajor(void) {
  return Guarded("GetVersionMajor", 0, [] { return sigspam::kVersionMajor; });
}

SIGSPAM_API int SIGSPAM_CALL GetVersionMinor(void) {
  return Guarded("GetVersionMinor", 0, [] { return sigspam::kVersionMinor; });
}

SIGSPAM_API int SIGSPAM_CALL GetDefinitionCount(void) {
  return Guarded("GetDefinitionCount", 0, [] { return sigspam::DefinitionCount(); });
}

SIGSPAM_API int SIGSPAM_CALL GetIPCount(void) {
  return Guarded("GetIPCount", 0, [] { return sigspam::BlockedIpCount(); });
}

}  // extern "C"
