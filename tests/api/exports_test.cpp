// The exported interface as a host sees it: configuration setters with
// their length rules, version calls, last-error text, processing times,
// null-pointer handling and Terminate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/output_settings.h"
#include "sigspam.h"
#include "update/service_config.h"
#include "update/update_state.h"
#include "web/shared_web_client.h"
#include "web/web_client.h"

namespace {

// GetLastErrorDescription takes no length, so the caller's buffer is sized generously at 1024
// bytes.
std::string LastError() {
  char buffer[1024];
  GetLastErrorDescription(buffer);
  return buffer;
}

// 256 characters is the longest directory accepted. A refused 257-character directory leaves both
// the stored directory and the log path derived from it as the previous call set them, and a null
// pointer is refused as well.
TEST(OutputDirectoryTest, AcceptsUpTo256CharactersAndKeepsThePreviousOnRefusal) {
  const std::string accepted(256, 'd');
  ASSERT_EQ(SetOutputDirectory(accepted.c_str()), 1);
  EXPECT_EQ(std::string(sigspam::Output().outputDirectory), accepted);

  const std::string refused(257, 'e');
  EXPECT_EQ(SetOutputDirectory(refused.c_str()), 0);
  EXPECT_EQ(std::string(sigspam::Output().outputDirectory), accepted);
  EXPECT_EQ(std::string(sigspam::Output().logFilePath), accepted + "virevi.txt");
  EXPECT_EQ(SetOutputDirectory(nullptr), 0);
}

// The log path is the directory with "virevi.txt" appended and no separator inserted. For example,
// "/var/data" gives "/var/datavirevi.txt", and the empty directory gives the bare relative file
// name.
TEST(OutputDirectoryTest, IsAPlainPrefixOfTheLogPath) {
  ASSERT_EQ(SetOutputDirectory("/var/data/"), 1);
  EXPECT_STREQ(sigspam::Output().logFilePath, "/var/data/virevi.txt");
  ASSERT_EQ(SetOutputDirectory("/var/data"), 1);
  EXPECT_STREQ(sigspam::Output().logFilePath, "/var/datavirevi.txt");
  ASSERT_EQ(SetOutputDirectory(""), 1);
  EXPECT_STREQ(sigspam::Output().logFilePath, "virevi.txt");
}

// name is passed to FillString, size is the buffer length it is told, and result is the return
// value expected.
struct FillStringCase {
  const char* name;
  int size;
  int result;
};

class FillStringTest : public ::testing::TestWithParam<FillStringCase> {};

TEST_P(FillStringTest, WritesTheVersionOnlyWhenNameAndSizeFit) {
  const FillStringCase& c = GetParam();
  char buffer[16];
  // Filling with '#' makes a refused call visible, because buffer[0] stays '#' only if FillString
  // wrote nothing.
  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(FillString(c.name, buffer, c.size), c.result);
  if (c.result == 1) {
    EXPECT_STREQ(buffer, "1.51");
  } else {
    EXPECT_EQ(buffer[0], '#');  // untouched
  }
}

// Size 5 is the smallest that fits "1.51" plus its terminator, so 4 is refused. Zero and negative
// sizes, names differing in case or length, and a null name are refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillStringTest,
    ::testing::Values(FillStringCase{"version", 5, 1}, FillStringCase{"version", 16, 1},
                      FillStringCase{"version", 4, 0}, FillStringCase{"version", 0, 0},
                      FillStringCase{"version", -3, 0}, FillStringCase{"Version", 16, 0},
                      FillStringCase{"versions", 16, 0}, FillStringCase{"vers", 16, 0},
                      FillStringCase{nullptr, 16, 0}));

TEST(VersionTest, MajorAndMinor) {
  EXPECT_EQ(GetVersionMajor(), 1);
  EXPECT_EQ(GetVersionMinor(), 51);
}

// A zero in the second or third position refuses the whole call, so the intervals keep their
// defaults 120 to 200. This holds only if no earlier test in this binary has set the timers.
// Negative values are accepted and stored as given.
TEST(TimersTest, AnyZeroRefusesAllFive) {
  const sigspam::UpdateState& state = sigspam::UpdateServiceState();
  EXPECT_EQ(SetTimers(60, 0, 60, 60, 60), 0);
  EXPECT_EQ(SetTimers(60, 60, 0, 60, 60), 0);
  const int defaults[] = {120, 140, 160, 180, 200};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state.timerIntervals[i], defaults[i]);

  EXPECT_EQ(SetTimers(1, 2, 3, -4, 5), 1);  // negative values are stored
  const int stored[] = {1, 2, 3, -4, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state.timerIntervals[i], stored[i]);
}

// This checks the compiled-in defaults of the first and seventh template slots and the default
// key. It must run before the tests below that call SetURLs and SetKey.
TEST(UrlsTest, DefaultTemplatesNameTheProjectServer) {
  const sigspam::UpdateState& state = sigspam::UpdateServiceState();
  EXPECT_STREQ(state.urlTemplates[0],
               "http://localhost:8470/nuq/QSB7P0B5715711H4458I24D9R77V619C.mtq?p0=%s&p2=");
  EXPECT_STREQ(state.urlTemplates[6],
               "http://localhost:8470/zuj/rSl6RARM304044X1781858R7G80L835L.xzv?p0=%s");
  EXPECT_STREQ(state.serviceKey, "5038271946");
}

// Argument order is not slot order. The fifth argument lands in kRemovedBlockedIpsUrl, the sixth
// in kBlockedIpRangeUrl and the seventh in kDefinitionRangeUrl.
TEST(UrlsTest, SixthArgumentIsTheBlockedIpRangeAndSeventhTheDefinitionRange) {
  ASSERT_EQ(SetURLs("u1", "u2", "u3", "u4", "u5", "ip-range", "def-range"), 1);
  const sigspam::UpdateState& state = sigspam::UpdateServiceState();
  EXPECT_STREQ(state.urlTemplates[sigspam::kDefinitionRangeUrl], "def-range");
  EXPECT_STREQ(state.urlTemplates[sigspam::kBlockedIpRangeUrl], "ip-range");
  EXPECT_STREQ(state.urlTemplates[sigspam::kRemovedBlockedIpsUrl], "u5");
}

// 1023 characters is the longest template accepted. A 1024-character or null template in any
// position refuses the whole call, sets the last-error text and leaves every slot as the previous
// successful call left it.
TEST(UrlsTest, OneOverlongUrlChangesNone) {
  const std::string longest(1023, 'u');
  ASSERT_EQ(SetURLs(longest.c_str(), "a", "b", "c", "d", "e", "f"), 1);
  const std::string tooLong(1024, 'v');
  ClearLastErrorDescription();
  EXPECT_EQ(SetURLs("x", "x", "x", "x", tooLong.c_str(), "x", "x"), 0);
  EXPECT_EQ(LastError(), "SetURLs: one of the URLs is too long");
  EXPECT_EQ(std::string(sigspam::UpdateServiceState().urlTemplates[0]), longest);
  EXPECT_STREQ(sigspam::UpdateServiceState().urlTemplates[1], "a");
  EXPECT_EQ(SetURLs("x", nullptr, "x", "x", "x", "x", "x"), 0);
  EXPECT_STREQ(sigspam::UpdateServiceState().urlTemplates[1], "a");
}

TEST(KeyTest, SetKeyCopiesAndIgnoresNull) {
  SetKey("abc");
  EXPECT_STREQ(sigspam::UpdateServiceState().serviceKey, "abc");
  SetKey(nullptr);
  EXPECT_STREQ(sigspam::UpdateServiceState().serviceKey, "abc");
  // A 2000-character key is stored as its first 511 characters, which fits a 512-byte buffer with
  // its terminator.
  const std::string huge(2000, 'k');  // cut to the buffer, never written past it
  SetKey(huge.c_str());
  EXPECT_EQ(std::strlen(sigspam::UpdateServiceState().serviceKey), 511u);
}

// A later successful call leaves the message in place. Only ClearLastErrorDescription empties it,
// and a null output buffer is ignored.
TEST(LastErrorTest, StaysUntilClearedOrOverwritten) {
  EXPECT_EQ(LastError(), "");
  SetURLs(std::string(5000, 'x').c_str(), "", "", "", "", "", "");
  EXPECT_EQ(LastError(), "SetURLs: one of the URLs is too long");
  EXPECT_EQ(SetTimers(1, 1, 1, 1, 1), 1);  // a success does not clear it
  EXPECT_EQ(LastError(), "SetURLs: one of the URLs is too long");
  ClearLastErrorDescription();
  EXPECT_EQ(LastError(), "");
  GetLastErrorDescription(nullptr);  // ignored, no crash
}

// Both slots are written as zero before any classification, and a null array is accepted and still
// returns 0.
TEST(ProcessingTimeTest, ZeroBeforeAnyClassification) {
  int times[2] = {-1, -1};
  EXPECT_EQ(GetProcessingTime(times), 0);
  EXPECT_EQ(times[0], 0);
  EXPECT_EQ(times[1], 0);
  EXPECT_EQ(GetProcessingTime(nullptr), 0);
}

// The proxy host has the same 1023-character limit as the URLs, and a refused host leaves the
// previous one stored. Terminate destroys the shared web client, so SetWebProxy then returns 0,
// while the version calls and FillString keep working.
TEST(WebProxyTest, LengthLimitAndNoClientAfterTerminate) {
  std::string address(1023, 'p');
  EXPECT_EQ(SetWebProxy(address.data(), 3128), 1);
  address.push_back('p');
  EXPECT_EQ(SetWebProxy(address.data(), 3128), 0);
  ASSERT_NE(sigspam::SharedWebClient(), nullptr);
  EXPECT_EQ(std::string(sigspam::SharedWebClient()->proxyHost()), std::string(1023, 'p'));

  EXPECT_EQ(Terminate(), 1);
  EXPECT_EQ(sigspam::SharedWebClient(), nullptr);
  char empty[] = "";
  EXPECT_EQ(SetWebProxy(empty, 0), 0);
  // The calls that stay defined after Terminate.
  EXPECT_EQ(GetVersionMajor(), 1);
  char version[8];
  EXPECT_EQ(FillString("version", version, sizeof(version)), 1);
}

// Null texts are read as empty and classify as 0, with the ID output set to 0, and null output
// pointers are skipped. NormalizeEmail still returns a non-null string whose reported length
// equals its strlen.
TEST(NullPointerTest, ExportsTreatNullTextsAsEmptyAndNeverCrash) {
  int id = -1;
  EXPECT_EQ(IsSpam(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(IsSpam("body", "", "", "", "", nullptr, nullptr), 0);
  id = -1;
  EXPECT_EQ(IsSpamByMime(nullptr, &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(IsSpamByMimeIP(nullptr), 0);
  int length = -1;
  const char* text = NormalizeEmail(nullptr, nullptr, nullptr, nullptr, nullptr, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
  EXPECT_NE(NormalizeEmail("", "", "", "", "", nullptr), nullptr);
  EXPECT_EQ(WriteDefStat(nullptr), 0);
  EXPECT_EQ(WriteDefsToFile(nullptr), 0);
  GetStat(nullptr, nullptr, nullptr);
  GetMaxMinDef(nullptr, nullptr);
}

// Terminate reports 1 whether or not an earlier call already shut the engine down.
TEST(TerminateTest, ReturnsOneAlsoWhenCalledTwice) {
  EXPECT_EQ(Terminate(), 1);
  EXPECT_EQ(Terminate(), 1);
}

}  // namespace
