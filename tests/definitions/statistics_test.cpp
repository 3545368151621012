// Statistics and dumps: counts, date extremes, the per-keyword statistics
// file and the definition dump, read back through the record grammar.
#include "definitions/statistics.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "definitions/definition_store.h"
#include "definitions/omission_list.h"
#include "engine/record_counts.h"
#include "sigspam.h"
#include "support/corpus.h"
#include "support/temp_dir.h"

namespace sigspam {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// Truncating to a multiple of 86400 gives whole-day values that convert to int exactly. Every test
// that uses this value sees the same timestamp.
const double kToday = [] {
  const std::time_t now = std::time(nullptr);
  return static_cast<double>(now - now % 86400);
}();

// Splits at a delimiter the way the reply reader does: text after the last
// delimiter is dropped.
std::vector<std::string> Split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(delimiter); at != std::string::npos;
       at = text.find(delimiter, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  return parts;
}

// On an empty store, the date range reports newest -1 and oldest 0, while LastDateExtremes reports
// the sentinels -1 and 1e30. The statistics file holds only its CRLF total line, and the dump is
// empty.
TEST(StatisticsTest, EmptyStore) {
  int definitions = -1, omissions = -1, blocked = -1;
  CountRecords(&definitions, &omissions, &blocked);
  EXPECT_EQ(definitions, 0);
  EXPECT_EQ(omissions, 0);
  EXPECT_EQ(blocked, 0);

  int newest = 5, oldest = 5;
  DefinitionDateRange(&newest, &oldest);
  EXPECT_EQ(newest, -1);
  EXPECT_EQ(oldest, 0);
  double keptNewest = 0, keptOldest = 0;
  LastDateExtremes(&keptNewest, &keptOldest);
  EXPECT_EQ(keptNewest, -1);
  EXPECT_EQ(keptOldest, 1e30);

  TempDir dir;
  ASSERT_EQ(WriteKeywordStatistics(dir.File("stat.txt").c_str()), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("stat.txt")), "Total is 0\r\n");
  ASSERT_EQ(DumpDefinitions(dir.File("dump.txt").c_str()), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("dump.txt")), "");
}

// The omission count reads only the published list, so the staged record counts only after
// PublishOmissions. The blocked count equals the blocked-address list's own count.
TEST(StatisticsTest, CountsComeFromTheStoreAndThePublishedOmissions) {
  ASSERT_EQ(AddDefinition(kToday, 1, "10^@^viagra~|~", 0, 0, "d"), 1);
  ASSERT_EQ(AddDefinition(kToday, 2, "10^@^cheap~|~", 0, 0, "d"), 1);
  AddOmission(1, "", 0, "", "", "x", "");
  int definitions = 0, omissions = 0, blocked = -1;
  CountRecords(&definitions, &omissions, &blocked);
  EXPECT_EQ(definitions, 2);
  EXPECT_EQ(omissions, 0);  // staged, not published
  PublishOmissions();
  CountRecords(&definitions, &omissions, &blocked);
  EXPECT_EQ(omissions, 1);
  EXPECT_EQ(blocked, GetIPCount());
  CountRecords(nullptr, nullptr, nullptr);  // null pointers are skipped
}

// The IDs are added out of date order, and the extremes still come out as today and yesterday,
// truncated to int seconds.
TEST(StatisticsTest, DateExtremesOfTwoDays) {
  ASSERT_EQ(AddDefinition(kToday - 86400, 1, "10^@^viagra~|~", 0, 0, "d"), 1);
  ASSERT_EQ(AddDefinition(kToday, 2, "10^@^viagra~|~", 0, 0, "d"), 1);
  ASSERT_EQ(AddDefinition(kToday - 43200, 3, "10^@^viagra~|~", 0, 0, "d"), 1);
  int newest = 0, oldest = 0;
  DefinitionDateRange(&newest, &oldest);
  EXPECT_EQ(newest, static_cast<int>(kToday));
  EXPECT_EQ(oldest, static_cast<int>(kToday - 86400));
}

// Each keyword's count is the number of definitions whose signature contains it. "ill" is counted
// for 3 ("pills") and 4, so the total of 5 exceeds the 4 definitions. The expected text has no
// "chea" line: definition 2, whose signature holds "viag", adds no keyword.
TEST(StatisticsTest, DefStatListsKeywordsInIndexOrderWithTheirCounts) {
  ASSERT_EQ(AddDefinition(kToday, 1, "10^@^viagra~|~", 0, 0, "d"), 1);
  ASSERT_EQ(AddDefinition(kToday, 2, "10^@^cheap~|~20^@^viagra~|~", 0, 0, "d"), 1);
  ASSERT_EQ(AddDefinition(kToday, 3, "10^@^pills~|~", 0, 0, "d"), 1);
  ASSERT_EQ(AddDefinition(kToday, 4, "10^@^ill~|~", 0, 0, "d"), 1);  // creates "ill"
  TempDir dir;
  const std::string path = dir.File("stat.txt");
  ASSERT_EQ(WriteKeywordStatistics(path.c_str()), 1);
  // "ill" was created by 4 and also occurs in 3.
  EXPECT_EQ(ReadFileBytes(path), "viag, 2\r\npill, 1\r\nill, 2\r\nTotal is 5\r\n");
  // An existing file is replaced.
  ASSERT_EQ(WriteKeywordStatistics(path.c_str()), 1);
  // A second write gives identical bytes, so the file is replaced rather than appended to.
  EXPECT_EQ(ReadFileBytes(path), "viag, 2\r\npill, 1\r\nill, 2\r\nTotal is 5\r\n");
}

// As a download adds them: page by page. The keyword the second page
// creates reaches the first page's definitions only when the counts are
// read.
TEST(StatisticsTest, DefStatCountsKeywordsAPageCreatedInEarlierPages) {
  const std::string signatures[] = {"10^@^viagra~|~", "10^@^cheap~|~20^@^viagra~|~",
                                    "10^@^pills~|~", "10^@^ill~|~"};
  // The first three definitions go into page 0 and the fourth into page 1. Each AddDefinitions
  // call returns how many it added, and both calls share `added`.
  std::vector<NewDefinition> pages[2];
  for (int i = 0; i < 4; ++i) {
    NewDefinition definition;
    definition.issuedAt = kToday;
    definition.id = i + 1;
    definition.signature = signatures[i];
    definition.dateText = "d";
    pages[i < 3 ? 0 : 1].push_back(definition);
  }
  std::vector<uint8_t> added;
  ASSERT_EQ(AddDefinitions(pages[0], &added), 3);
  ASSERT_EQ(AddDefinitions(pages[1], &added), 1);
  TempDir dir;
  const std::string path = dir.File("stat.txt");
  ASSERT_EQ(WriteKeywordStatistics(path.c_str()), 1);
  // The output is the same as with one-by-one adds, so "ill" also counts definition 3 from the
  // earlier page.
  EXPECT_EQ(ReadFileBytes(path), "viag, 2\r\npill, 1\r\nill, 2\r\nTotal is 5\r\n");
}

TEST(StatisticsTest, DumpReadsBackThroughTheRecordGrammar) {
  ASSERT_EQ(AddDefinition(kToday, 30, "10^@^ViaGRA~|~", 4, 5, "2024-01-05 13:45:00"), 1);
  ASSERT_EQ(AddDefinition(kToday, 7, "10^@^cheap~|~99^@^pills~|~", 0, 123, "2024-01-06"), 1);
  TempDir dir;
  const std::string path = dir.File("dump.txt");
  // Records come out in ascending ID order (7 before 30), whatever the insertion order. Each
  // record is id, signature, two attributes, "0", "0" and the date text, ended by "{[]}". "ViaGRA"
  // is dumped lowercased.
  ASSERT_EQ(DumpDefinitions(path.c_str()), 1);
  const std::string dump = ReadFileBytes(path);
  EXPECT_EQ(dump,
            "7,10^@^cheap~|~99^@^pills~|~,0,123,0,0,2024-01-06{[]}"
            "30,10^@^viagra~|~,4,5,0,0,2024-01-05 13:45:00{[]}");
  const std::vector<std::string> records = Split(dump, "{[]}");
  ASSERT_EQ(records.size(), 2u);
  for (const std::string& record : records) {
    // The appended comma keeps the date as a seventh field, since Split drops text after the last
    // delimiter. The dates here hold no comma.
    const std::vector<std::string> fields = Split(record + ",", ",");
    ASSERT_EQ(fields.size(), 7u) << record;
    const DefinitionRecord* stored = FindDefinition(std::stoi(fields[0]));
    ASSERT_NE(stored, nullptr);
    // The dumped signature equals the stored one, so the store itself keeps the lowercased text.
    EXPECT_EQ(fields[1], stored->signature);
    EXPECT_EQ(std::stoi(fields[2]), stored->attribute1);
    EXPECT_EQ(std::stoi(fields[3]), stored->attribute2);
    EXPECT_EQ(fields[4], "0");
    EXPECT_EQ(fields[5], "0");
    EXPECT_EQ(fields[6], stored->dateText());
  }
}

// A path whose directory does not exist and a null path both give 0.
TEST(StatisticsTest, UnwritablePathsReturnZero) {
  ASSERT_EQ(AddDefinition(kToday, 1, "10^@^viagra~|~", 0, 0, "d"), 1);
  TempDir dir;
  const std::string missing = dir.File("no/such/dir/file.txt");
  EXPECT_EQ(WriteKeywordStatistics(missing.c_str()), 0);
  EXPECT_EQ(DumpDefinitions(missing.c_str()), 0);
  EXPECT_EQ(WriteKeywordStatistics(nullptr), 0);
  EXPECT_EQ(DumpDefinitions(nullptr), 0);
}

// A device that accepts the open but fails every write: the failure is
// reported, not a truncated file passed off as success.
TEST(StatisticsTest, FailedWritesReturnZero) {
  // /dev/full accepts opening and fails every write with ENOSPC. On systems without it the test is
  // skipped.
  if (std::FILE* probe = std::fopen("/dev/full", "w")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  ASSERT_EQ(AddDefinition(kToday, 1, "10^@^viagra~|~", 0, 0, "d"), 1);
  EXPECT_EQ(WriteKeywordStatistics("/dev/full"), 0);
  EXPECT_EQ(DumpDefinitions("/dev/full"), 0);
}

// The global-namespace exports read and write the same store as the sigspam functions, and the
// dump has the same record format.
TEST(StatisticsTest, ExportsReachTheStore) {
  ASSERT_EQ(AddDefinition(kToday, 1, "10^@^viagra~|~", 0, 0, "d"), 1);
  int definitions = 0, omissions = 0, blocked = 0;
  ::GetStat(&definitions, &omissions, &blocked);
  EXPECT_EQ(definitions, 1);
  EXPECT_EQ(::GetDefinitionCount(), 1);
  int newest = 0, oldest = 0;
  ::GetMaxMinDef(&newest, &oldest);
  EXPECT_EQ(newest, static_cast<int>(kToday));
  TempDir dir;
  EXPECT_EQ(::WriteDefStat(dir.File("s").c_str()), 1);
  EXPECT_EQ(::WriteDefsToFile(dir.File("d").c_str()), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("d")), "1,10^@^viagra~|~,0,0,0,0,d{[]}");
}

}  // namespace
}  // namespace sigspam
