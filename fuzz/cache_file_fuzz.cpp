// Cache files on arbitrary bytes, read the way a download worker reads
// them at start: ReadCacheFile, then every record of the body into the
// process-wide store.
//
// Input: one byte of mode, then the rest. Bit 0 of the mode: 0 uses the
// rest as the file's bytes as they are (the decipher and decompress steps
// on anything); 1 takes it as the plain text and writes it with the cache
// writer's compression and cipher first (so the header and record parsing
// see texts that decode). Bit 1 chooses the file: 0 the definition cache,
// 1 the blocked-IP cache.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "definitions/definition_store.h"
#include "fuzz_support.h"
#include "iplist/blocked_ip_list.h"
#include "storage/cache_file.h"
#include "update/cache_writers.h"
#include "update/update_worker.h"
#include "update/worker_loops.h"

namespace {

std::string g_directory;

bool WriteRaw(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sigspam::fuzz::SilenceStandardOutput();
  g_directory = sigspam::fuzz::MakeScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool plain = (data[0] & 1) != 0;
  const bool blockedIps = (data[0] & 2) != 0;
  const std::string_view rest = sigspam::fuzz::Bytes(data + 1, size - 1);
  const char* name =
      blockedIps ? sigspam::kBlockedIpCacheFileName : sigspam::kDefinitionCacheFileName;
  const std::string path = g_directory + name;
  const bool written = plain ? sigspam::WriteCacheText(path, rest) : WriteRaw(path, rest);
  if (!written) return 0;

  // The reader alone, then the whole load through a fresh worker.
  std::string body;
  int32_t header = 0;
  const int read = sigspam::ReadCacheFile(&body, path, &header);
  sigspam::DownloadWorker worker;
  sigspam::SetCacheLocation(&worker, name, g_directory.c_str());
  const bool loaded =
      blockedIps ? sigspam::LoadBlockedIpCache(&worker) : sigspam::LoadDefinitionCache(&worker);
  if (loaded != (read == 1)) sigspam::fuzz::Fail("the worker's load and ReadCacheFile disagree");
  if (loaded && worker.cacheRemovalId.load() != header) {
    sigspam::fuzz::Fail("the worker kept a different header value");
  }

  // Whatever loaded leaves again, so that every input starts empty.
  if (blockedIps) {
    sigspam::fuzz::ForgetBlockedIps(body);
    if (sigspam::BlockedIpCount() != 0) sigspam::fuzz::Fail("blocked IP list not emptied");
  } else {
    sigspam::RemoveOldDefinitions(INT_MAX);
    if (sigspam::DefinitionCount() != 0) sigspam::fuzz::Fail("definition store not emptied");
  }
  return 0;
}
