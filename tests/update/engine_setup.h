// Engine set-up shared by the tests that run the engine against a real
// definitions server: pointing it at the service, and reading back which
// records its cache files hold.
//
// Header-only so that test executables of several directories can use it.
#ifndef SIGSPAM_TESTS_UPDATE_ENGINE_SETUP_H_
#define SIGSPAM_TESTS_UPDATE_ENGINE_SETUP_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/last_error.h"
#include "sigspam.h"
#include "storage/cache_file.h"
#include "update/reply_records.h"
#include "update/service_config.h"

namespace sigspam::testing {

// Points the engine at the service at `baseUrl` (every request on its
// default path) with the service key `key`, its log and cache files in
// `outputDirectory` (ending in "/"), and every worker interval `interval`
// seconds. Fails the calling test when the engine refuses a setting.
inline void PointEngineAtService(const std::string& baseUrl, const char* key,
                                 const std::string& outputDirectory, int interval) {
  ::SetKey(key);
  std::string urls[kUrlTemplateCount];
  for (int i = 0; i < kUrlTemplateCount; ++i) urls[i] = baseUrl + DefaultUrlPath(i);
  // The engine takes the blocked-IP range URL before the definition one.
  ASSERT_EQ(
      ::SetURLs(urls[0].c_str(), urls[1].c_str(), urls[2].c_str(), urls[3].c_str(), urls[4].c_str(),
                urls[kBlockedIpRangeUrl].c_str(), urls[kDefinitionRangeUrl].c_str()),
      1);
  ASSERT_EQ(::SetOutputDirectory(outputDirectory.c_str()), 1);
  ::SetDebugLevel(1);
  ASSERT_EQ(::SetTimers(interval, interval, interval, interval, interval), 1);
}

// The record IDs the cache file at `path` holds, in ascending order.
inline std::vector<int32_t> CacheFileIds(const std::string& path) {
  std::string body;
  int32_t header = 0;
  EXPECT_EQ(ReadCacheFile(&body, path, &header), 1) << LastError();
  std::vector<std::string> records;
  std::vector<std::string> fields;
  std::vector<int32_t> ids;
  Tokenize(body, kRecordTerminator, &records);
  for (const std::string& record : records) {
    SplitFields(record, &fields);
    ids.push_back(DecimalValue(fields[0]));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_UPDATE_ENGINE_SETUP_H_
