#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(ExecutablePathTest, DirectoryEndsWithSeparatorAndHoldsTheExecutable) {
  const std::string dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), kDirectorySeparator);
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
  if (c.lower)
    setenv("http_proxy", c.lower, 1);
  else
    unsetenv("http_proxy");
  if (c.upper)
    setenv("HTTP_PROXY", c.upper, 1);
  else
    unsetenv("HTTP_PROXY");
  std::string text = "stale";
  EXPECT_EQ(ReadSystemProxy(&text), c.found);
  EXPECT_EQ(text, c.text);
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

}  // namespace
}  // namespace sigspam
