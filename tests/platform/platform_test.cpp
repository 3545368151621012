/*
 * Checks the platform layer piece by piece: the millisecond tick counter against a sleep, the
 * executable's path and directory, socket start-up, reading an HTTP proxy from the environment,
 * and charset conversion, both strict to Windows-1252 and with replacement of bad bytes. Each test
 * calls one platform function directly and compares its outputs with fixed values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/executable_path.h"
#include "platform/sockets.h"
#include "platform/system_proxy.h"

namespace sigspam {
namespace {

TEST(ClockTest, TickCounterAdvancesWithSleep) {
  const uint32_t start = TickCountMs();
  SleepMs(30);
  const uint32_t elapsed = TickCountMs() - start;  // modulo 2^32, like every caller
  // A 30 ms sleep cannot take less than 30 ms; the 5000 ms ceiling allows for a loaded machine yet
  // fails a counter far off in its units.
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(ExecutablePathTest, DirectoryEndsWithSeparatorAndHoldsTheExecutable) {
  const std::string dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), kDirectorySeparator);
  // rfind(dir, 0) returns 0 only when the path begins with the directory.
  EXPECT_EQ(ExecutablePath().rfind(dir, 0), 0u);
  EXPECT_NE(ExecutablePath().find("platform_test"), std::string::npos);
}

TEST(SocketsTest, StartUpSucceeds) { EXPECT_EQ(StartSocketLibrary(), 0); }

struct ProxyCase {
  const char* lower;  // http_proxy, or null for unset
  const char* upper;  // HTTP_PROXY, or null for unset
  bool found;
  const char* text;
};

class SystemProxyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(SystemProxyTest, ReadsTheEnvironmentAsHostAndPort) {
  const ProxyCase& c = GetParam();
  // Both variables are set or unset for every case, because the environment belongs to the whole
  // process and a previous case's values would otherwise leak in.
  if (c.lower)
    setenv("http_proxy", c.lower, 1);
  else
    unsetenv("http_proxy");
  if (c.upper)
    setenv("HTTP_PROXY", c.upper, 1);
  else
    unsetenv("HTTP_PROXY");
  // The starting values match no case, so the test shows that both outputs are written, with the
  // text cleared to empty when nothing is found.
  std::string text = "stale";
  int errorCode = -1;
  EXPECT_EQ(ReadSystemProxy(&text, &errorCode),
            c.found ? SystemProxyResult::kFound : SystemProxyResult::kNone);
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(errorCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, SystemProxyTest,
    ::testing::Values(ProxyCase{nullptr, nullptr, false, ""}, ProxyCase{"", nullptr, false, ""},
                      ProxyCase{"proxy.example:3128", nullptr, true, "proxy.example:3128"},
                      ProxyCase{"http://proxy.example:3128/", nullptr, true, "proxy.example:3128"},
                      ProxyCase{"HTTP://10.0.0.5:8080", nullptr, true, "10.0.0.5:8080"},
                      ProxyCase{nullptr, "http://upper:81", true, "upper:81"},
                      ProxyCase{"lower:80", "upper:81", true, "lower:80"},
                      ProxyCase{"", "upper:81", true, "upper:81"},
                      ProxyCase{"http:///", nullptr, false, ""}));

// A conversion must fail as a whole when any character has no Windows-1252 byte, is cut short, or
// comes from an unknown charset; the output is compared only on success.
TEST(CharsetTest, ConvertsToWindows1252OnlyWhenEveryCharacterMaps) {
  const struct {
    std::string text;
    const char* charset;
    bool ok;
    std::string out;
  } cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC", "utf-8", true, "caf\xE9 \x80"},
      {"caf\xE9", "ISO-8859-1", true, "caf\xE9"},
      {"caf\xE9", "us-ascii", false, ""},    // 8-bit byte in ASCII
      {"\xE6\x97\xA5", "utf-8", false, ""},  // no Windows-1252 form
      {"\xC3", "utf-8", false, ""},          // cut short
      {"plain", "x-no-such-charset", false, ""},
      {"", "utf-8", true, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(ConvertToWindows1252(c.text, c.charset, &out), c.ok) << c.charset << " " << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

// The count starts at 99, so it must be written, as 0 for clean input; an unknown charset makes
// the call return false.
TEST(CharsetTest, ReplacingConversionMarksEachBadByte) {
  const struct {
    std::string text;
    const char* charset;
    const char* out;
    size_t invalid;
  } cases[] = {
      {"a\xFF"
       "b\xC3",
       "utf-8", "a?b?", 2},  // a byte no character starts with; one cut short
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9", 0},
      {"\x1B$B$3\x1B(B", "iso-2022-jp", "\xE3\x81\x93", 0},
  };
  for (const auto& c : cases) {
    std::string out;
    size_t invalid = 99;
    ASSERT_TRUE(ConvertCharsetReplacing(c.text, c.charset, "UTF-8", &out, &invalid)) << c.charset;
    EXPECT_EQ(out, c.out) << c.charset;
    EXPECT_EQ(invalid, c.invalid) << c.charset;
  }
  std::string out;
  size_t invalid = 0;
  EXPECT_FALSE(ConvertCharsetReplacing("x", "x-no-such-charset", "UTF-8", &out, &invalid));
}

}  // namespace
}  // namespace sigspam
