// The cache writers over the real definition store and blocked IP list:
// what they write reads back into the same records, an empty database
// leaves an existing file alone, and the header carries the removal
// position.
#include "update/cache_writers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "definitions/definition_store.h"
#include "iplist/blocked_ip_list.h"
#include "storage/cache_file.h"
#include "support/corpus.h"
#include "support/temp_dir.h"
#include "support/today.h"
#include "update/reply_records.h"
#include "update/update_state.h"

namespace sigspam {
namespace {

using sigspam::testing::ReadFileBytes;
using sigspam::testing::TempDir;
using sigspam::testing::Today;

// Tests the cache writers by filling the definition store or blocked IP list, having a Renew
// writer turn it into a cache file, then reading that file back and comparing the records. Reading
// back goes through ReadRecords, which loads the body and header with ReadCacheFile, cuts the body
// at kRecordTerminator and splits each record into fields. ConvertValues then turns the fields
// into typed records. The last test seeds both files first and checks that writers given an empty
// database return 0 and leave the bytes as they were.
std::vector<std::vector<std::string>> ReadRecords(const std::string& path, int32_t* header) {
  std::string body;
  EXPECT_EQ(ReadCacheFile(&body, path, header), 1);
  std::vector<std::string> records;
  Tokenize(body, kRecordTerminator, &records);
  std::vector<std::vector<std::string>> all;
  for (const std::string& record : records) {
    all.emplace_back();
    SplitFields(record, &all.back());
  }
  return all;
}

TEST(CacheWritersTest, DefinitionsRoundTrip) {
  TempDir dir;
  const std::string date = Today() + " 08:30:00";
  const double issued = ConvertTime(Today());
  struct Expected {
    int32_t id;
    std::string signature;  // as stored: lower-cased
    int32_t attribute1;
    int32_t attribute2;
  };
  const Expected expected[] = {
      {11, "12^@^viagra~|~40^@^cheap~|~", 3, 4},
      {2, "0^@^other~|~", 0, 9},
      {700, "5^@^mixedcase~|~", 1, 1},
  };
  // The signatures are added with mixed case but are expected back lower-cased, as the expected
  // table holds them.
  ASSERT_EQ(AddDefinition(issued, 11, "12^@^Viagra~|~40^@^cheap~|~", 3, 4, date), 1);
  ASSERT_EQ(AddDefinition(issued, 2, "0^@^other~|~", 0, 9, date), 1);
  ASSERT_EQ(AddDefinition(issued, 700, "5^@^MixedCase~|~", 1, 1, date), 1);
  // The second argument, 345, is the value the file header must carry when it is read back.
  SetIdRange(-1, 345, -1, -1);

  const std::string path = dir.File(kDefinitionCacheFileName);
  ASSERT_EQ(RenewDefinitionCacheFile(path), 1);
  int32_t header = 0;
  const auto records = ReadRecords(path, &header);
  EXPECT_EQ(header, 345);
  ASSERT_EQ(records.size(), 3u);
  // Keying by id makes the comparison independent of the order in which the writer emits records.
  std::map<int32_t, DefinitionFields> byId;
  for (const auto& fields : records) {
    DefinitionFields converted;
    ASSERT_TRUE(ConvertValues(fields, &converted));
    byId[converted.id] = converted;
  }
  for (const Expected& e : expected) {
    ASSERT_EQ(byId.count(e.id), 1u) << e.id;
    const DefinitionFields& got = byId[e.id];
    EXPECT_EQ(got.signature, e.signature);
    EXPECT_EQ(got.attribute1, e.attribute1);
    EXPECT_EQ(got.attribute2, e.attribute2);
    // Attributes 3 and 4 were never passed to AddDefinition, so they must read back as 0.
    EXPECT_EQ(got.attribute3, 0);
    EXPECT_EQ(got.attribute4, 0);
    EXPECT_EQ(got.dateText, date);
    EXPECT_EQ(got.time, issued);
  }
}

TEST(CacheWritersTest, BlockedIpsRoundTrip) {
  TempDir dir;
  const std::string date = Today();
  // 3000 records make enough text for the writer to compress, so decompression is tested on the
  // read path too.
  const int count = 3000;  // enough text to be compressed
  for (int i = 1; i <= count; ++i) {
    BlockedIpRecord record;
    record.id = i;
    record.listedAt = ConvertTime(date);
    record.dateText = date;
    // The last two octets come from i / 256 and i % 256. For example, i = 3000 gives 11 and 184,
    // which is the address checked for the last id below.
    record.address = "10.7." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    ASSERT_EQ(AddBlockedIP(record), 1);
  }
  const std::string path = dir.File(kBlockedIpCacheFileName);
  ASSERT_EQ(RenewBlockedIPCacheFile(path), 1);
  int32_t header = 0;
  const auto records = ReadRecords(path, &header);
  EXPECT_EQ(header, -1);
  ASSERT_EQ(records.size(), static_cast<size_t>(count));
  std::map<int32_t, std::string> addresses;
  for (const auto& fields : records) {
    IpFields converted;
    char errorText[1024] = "";
    ASSERT_TRUE(ConvertValues(fields, &converted, errorText, sizeof(errorText)));
    EXPECT_EQ(converted.dateText, date);
    addresses[converted.id] = converted.address;
  }
  // The map has count entries only if every id came back distinct.
  ASSERT_EQ(addresses.size(), static_cast<size_t>(count));
  EXPECT_EQ(addresses[1], "10.7.0.1");
  EXPECT_EQ(addresses[count], "10.7.11.184");
}

TEST(CacheWritersTest, EmptyDatabasesLeaveExistingFilesAlone) {
  TempDir dir;
  for (const char* name : {kDefinitionCacheFileName, kBlockedIpCacheFileName}) {
    // The seeded content gives the writers an existing file that they must leave untouched.
    ASSERT_TRUE(WriteCacheText(dir.File(name), "1;old"));
  }
  const std::string before = ReadFileBytes(dir.File(kDefinitionCacheFileName));
  EXPECT_EQ(RenewDefinitionCacheFile(dir.File(kDefinitionCacheFileName)), 0);
  EXPECT_EQ(RenewBlockedIPCacheFile(dir.File(kBlockedIpCacheFileName)), 0);
  EXPECT_EQ(ReadFileBytes(dir.File(kDefinitionCacheFileName)), before);
  // An empty path also yields 0.
  EXPECT_EQ(RenewDefinitionCacheFile(""), 0);
}

}  // namespace
}  // namespace sigspam
