// Cold start of the update service from full cache files: 200,000
// definitions and 50,000 blocked IPs, with a service that has nothing new
// (empty pages). Measures the time until a threaded UpdateDefinitions
// returns (every worker has finished its first cycle: both caches loaded,
// the first purge done and both cache files rewritten), then the time and
// size of one rewrite of each cache file, and Terminate (which rewrites
// both again).
//
// Run: build/bench/update_cold_start_bench [definitions] [blocked IPs]
// Target: UpdateDefinitions returns within 5 seconds.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "empty_page_service.h"
#include "loopback_engine.h"
#include "sigspam.h"
#include "storage/cache_file.h"
#include "storage/reply_decoding.h"
#include "support/today.h"
#include "update/cache_writers.h"
#include "update/service_config.h"
#include "update/update_state.h"

namespace {

using sigspam::testing::Today;

using Clock = std::chrono::steady_clock;

// Converts the steady-clock interval to seconds as a double, so the table keeps fractions of a
// second.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Definition records with two to four fragments drawn from a vocabulary
// of made-up words, at growing offsets, all dated today.
std::string DefinitionRecords(int count, const std::string& date) {
  // The fixed seed makes the vocabulary and every record the same on each run, so timings from
  // different runs are comparable.
  std::mt19937 random(12345);
  // 20,000 words of 5 to 10 lowercase letters each (5 plus 0 to 5).
  std::vector<std::string> words(20000);
  for (std::string& word : words) {
    const int length = 5 + static_cast<int>(random() % 6);
    for (int i = 0; i < length; ++i) word.push_back(static_cast<char>('a' + random() % 26));
  }
  std::string text;
  // About 90 bytes per record is reserved up front so the string is not reallocated again and
  // again for 200,000 records.
  text.reserve(static_cast<size_t>(count) * 90);
  // Each record is the id and a comma, then fragments of the form "offset^@^word~|~", then
  // ",1,0,0,0,", the date with " 10:00:00", and the "{[]}" terminator.
  for (int id = 1; id <= count; ++id) {
    text += std::to_string(id) + ",";
    // The first offset is 0 to 399 and each later one grows by 20 to 219, so offsets rise strictly
    // within a record.
    int offset = static_cast<int>(random() % 400);
    const int segments = 2 + static_cast<int>(random() % 3);
    for (int s = 0; s < segments; ++s) {
      text += std::to_string(offset) + "^@^" + words[random() % words.size()] + "~|~";
      offset += 20 + static_cast<int>(random() % 200);
    }
    text += ",1,0,0,0," + date + " 10:00:00{[]}";
  }
  return text;
}

std::string BlockedIpRecords(int count, const std::string& date) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 40);
  for (int id = 1; id <= count; ++id) {
    text += std::to_string(id) + ",10." + std::to_string(id / 65536 % 256) + "." +
            std::to_string(id / 256 % 256) + "." + std::to_string(id % 256) + "," + date + "{[]}";
  }
  return text;
}

// Returns -1 when stat fails, for example when the file does not exist.
long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, which would give empty caches.
  const int definitions = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int blockedIps = argc > 2 ? std::atoi(argv[2]) : 50000;

  std::string dir = (std::filesystem::temp_directory_path() / "sigspam-bench-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX inside dir's own buffer, so afterwards dir names the directory it
  // created. It returns null on failure.
  if (mkdtemp(dir.data()) == nullptr) return 1;
  const std::string prefix = dir + "/";
  const std::string definitionCache = prefix + sigspam::kDefinitionCacheFileName;
  const std::string ipCache = prefix + sigspam::kBlockedIpCacheFileName;

  const std::string date = Today();
  auto start = Clock::now();
  // Both caches get the "1;" prefix before their records. If the first write fails, the second is
  // skipped.
  if (!sigspam::WriteCacheText(definitionCache, "1;" + DefinitionRecords(definitions, date)) ||
      !sigspam::WriteCacheText(ipCache, "1;" + BlockedIpRecords(blockedIps, date))) {
    std::fprintf(stderr, "could not write the cache files\n");
    return 1;
  }
  // This covers generating the record text as well as writing both files.
  const double prepareSeconds = SecondsSince(start);

  sigspam::bench::EmptyPageService service(std::to_string(definitions) + ",1",
                                           std::to_string(blockedIps) + ",1");
  const int port = service.port();
  // This must run before UpdateDefinitions so that the engine reads the cache files under prefix
  // and asks this empty service for news.
  sigspam::bench::PointEngineAtLoopback(port, prefix);

  start = Clock::now();
  const int received = UpdateDefinitions(1);
  const double startSeconds = SecondsSince(start);
  // These counts are read only after UpdateDefinitions has returned, so they reflect the loaded
  // caches after the first purge.
  const int loadedDefinitions = GetDefinitionCount();
  const int loadedIps = GetIPCount();

  start = Clock::now();
  // The int result serves as a success flag. The file size is printed only when it is nonzero.
  const int definitionWritten = sigspam::RenewDefinitionCacheFile(definitionCache);
  const double definitionWriteSeconds = SecondsSince(start);
  start = Clock::now();
  const int ipWritten = sigspam::RenewBlockedIPCacheFile(ipCache);
  const double ipWriteSeconds = SecondsSince(start);

  start = Clock::now();
  // Timed last because the engine is shut down afterwards, and its rewrite of both caches goes
  // into the same directory.
  Terminate();
  const double terminateSeconds = SecondsSince(start);

  std::printf("\n\n%-44s %12s\n", "measure", "value");
  std::printf("%-44s %12.3f\n", "cache files written for the run (s)", prepareSeconds);
  std::printf("%-44s %12d\n", "UpdateDefinitions result (records)", received);
  std::printf("%-44s %12d\n", "definitions loaded", loadedDefinitions);
  std::printf("%-44s %12d\n", "blocked IPs loaded", loadedIps);
  std::printf("%-44s %12.3f\n", "UpdateDefinitions(1) returned after (s)", startSeconds);
  std::printf("%-44s %12.3f\n", "RenewDefinitionCacheFile (s)", definitionWriteSeconds);
  // Shows -1 when the renewal failed or the file could not be stat'ed.
  std::printf("%-44s %12ld\n", "cache1.bin size (bytes)",
              definitionWritten ? FileSize(definitionCache) : -1L);
  std::printf("%-44s %12.3f\n", "RenewBlockedIPCacheFile (s)", ipWriteSeconds);
  std::printf("%-44s %12ld\n", "cache2.bin size (bytes)", ipWritten ? FileSize(ipCache) : -1L);
  std::printf("%-44s %12.3f\n", "Terminate, both caches rewritten (s)", terminateSeconds);
  // Only the start-up time is checked against the target. The other figures are informational.
  std::printf("%-44s %12s\n", "target: UpdateDefinitions within 5 s",
              startSeconds <= 5.0 ? "met" : "MISSED");

  // Removed only after Terminate, since Terminate writes the cache files into this directory
  // again.
  std::filesystem::remove_all(dir);
  return 0;
}
