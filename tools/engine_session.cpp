/*
 * Drives the engine through its loaded C exports for one run of the command. Start pushes the
 * debug level, cache directory, key, URLs and proxy before the first UpdateDefinitions call starts
 * the update service. RunUpdate times that call and turns its result and the engine's error text
 * into an UpdateReport; RetryUpdate reuses the stored one. The destructor calls Terminate only if
 * an update was attempted.
 */
#include "engine_session.h"

#include <chrono>
#include <filesystem>

#include "engine_library.h"

namespace sigspam::cli {
namespace {

// A template without "//" names no host, so the engine's client fails at
// once, touching neither the network nor a resolver; the engine then loads
// its cache files alone.
constexpr char kUnreachableUrl[] = "offline:";

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void SetUrls(const UrlTemplates& urls) {
  EngineExports().SetURLs(urls[0].c_str(), urls[1].c_str(), urls[2].c_str(), urls[3].c_str(),
                          urls[4].c_str(), urls[5].c_str(), urls[6].c_str());
}

}  // namespace

std::string LastEngineError() {
  // The last byte is forced to nul in case the engine's copy fills the whole buffer.
  char text[1024] = {0};  // the engine copies at most 1,024 bytes
  EngineExports().GetLastErrorDescription(text);
  text[sizeof(text) - 1] = '\0';
  return text;
}

bool EngineIsEmpty() {
  return EngineExports().GetDefinitionCount() == 0 && EngineExports().GetIPCount() == 0;
}

double MonotonicSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

UpdateReport EngineSession::Start(const EngineSettings& settings, bool offline, bool verbose) {
  UpdateReport report;
  report.offline = offline;
  report.server = settings.serverText;
  report.cacheDirectory = settings.cacheDirectory;
  // Sampled before the update, so it reports files left by an earlier run, not files written by
  // this one.
  report.cacheFilesFound = FileExists(settings.cacheDirectory + "cache1.bin") ||
                           FileExists(settings.cacheDirectory + "cache2.bin");

  EngineExports().SetDebugLevel(verbose ? 1 : 0);
  EngineExports().SetOutputDirectory(settings.cacheDirectory.c_str());
  if (!settings.key.empty()) EngineExports().SetKey(settings.key.c_str());
  // Offline, all seven templates become unreachable, so only the cache files load. Online without
  // --server, the engine's own URLs stay.
  if (offline) {
    UrlTemplates unreachable;
    unreachable.fill(kUnreachableUrl);
    SetUrls(unreachable);
  } else if (!settings.useDefaultUrls) {
    SetUrls(settings.urls);
  }
  switch (settings.proxy) {
    case EngineSettings::Proxy::kSystem:
      break;
    case EngineSettings::Proxy::kDirect: {
      // SetWebProxy takes a non-const char*, hence this writable empty string (port 0) and the
      // mutable copy of the host below.
      char none[] = "";
      EngineExports().SetWebProxy(none, 0);
      break;
    }
    case EngineSettings::Proxy::kExplicit: {
      std::string host = settings.proxyHost;
      EngineExports().SetWebProxy(host.data(), settings.proxyPort);
      break;
    }
  }

  RunUpdate(&report);
  return report;
}

UpdateReport EngineSession::RetryUpdate() {
  // Keeps offline, server and cache directory from the last report and clears what belongs to one
  // attempt; cacheFilesFound is reported false on a retry.
  UpdateReport report = last_;
  report.cacheFilesFound = false;
  report.records = 0;
  report.error.clear();
  RunUpdate(&report);
  return report;
}

void EngineSession::RunUpdate(UpdateReport* report) {
  // Clearing before and after means the text read below can only come from this update, not from
  // an earlier call or from classification.
  EngineExports().ClearLastErrorDescription();
  const double start = MonotonicSeconds();
  const int result = EngineExports().UpdateDefinitions(1);
  // Set even when the update fails, so the destructor still terminates the engine.
  started_ = true;
  report->seconds = MonotonicSeconds() - start;
  report->records = result > 0 ? result : 0;
  const std::string error = LastEngineError();
  // 0 is also the count of a first cycle that found nothing new; only the
  // failure leaves a text behind.
  report->updated = !report->offline && (result > 0 || (result == 0 && error.empty()));
  if (!report->updated && !report->offline) {
    report->error = !error.empty()
                        ? error
                        : "the update service did not start (" + std::to_string(result) + ")";
  }
  EngineExports().ClearLastErrorDescription();
  last_ = *report;
}

EngineSession::~EngineSession() {
  if (started_) EngineExports().Terminate();
}

}  // namespace sigspam::cli
