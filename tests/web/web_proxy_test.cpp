// Proxy settings: the explicit proxy of SetWebProxy, the system proxy read
// at Init (from the environment here), and the path a query takes through a
// proxy, with a real loopback server standing in for the proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sigspam.h"
#include "support/http_test_server.h"
#include "web/shared_web_client.h"
#include "web/web_client.h"
#include "web/web_timeouts.h"

namespace sigspam {
namespace {

using testing::HttpTestServer;
using testing::RefusingPort;

// Each test gets a fresh fixture, so client_ starts with no proxy; SetUp clears the proxy
// variables and sets both web timeouts to 5000 so that a query to a dead address ends instead of
// hanging.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both spellings are removed so that the only system proxy a test sees is the one it sets
    // itself.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    SetWebTimeoutsForTesting(5000, 5000);
  }
  WebClient client_;
  std::string body_;
};

TEST_F(ProxyTest, QueryGoesToTheProxyWithTheUrlsOwnHost) {
  HttpTestServer proxy(HttpTestServer::Reply(HttpTestServer::Ok("via proxy")));
  ASSERT_EQ(client_.SetProxy("127.0.0.1", proxy.Port()), 1);

  // The service host need not resolve: only the proxy is looked up.
  const char url[] = "http://service.invalid:8470/rpc/defs?p0=ABCD&p2=12";
  ASSERT_EQ(client_.WebQuery(url, &body_), 1) << client_.errorText();
  EXPECT_EQ(body_, "via proxy");
  // port() reports where the client actually connected: the proxy's port, not the 8470 of the URL.
  EXPECT_EQ(client_.port(), proxy.Port());
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // The proxy receives the whole URL, query included, in the request line, and a Host header with
  // the URL's host and explicit port; no other header follows.
  EXPECT_EQ(proxy.Requests()[0],
            std::string("GET ") + url + " HTTP/1.0\r\nHost: service.invalid:8470\r\n\r\n");
}

TEST_F(ProxyTest, ProxyNamedByHostName) {
  HttpTestServer proxy(HttpTestServer::Reply(HttpTestServer::Ok("named proxy")));
  // A host name for the proxy is looked up as well as a numeric address.
  ASSERT_EQ(client_.SetProxy("localhost", proxy.Port()), 1);
  ASSERT_EQ(client_.WebQuery("http://service.invalid/x", &body_), 1) << client_.errorText();
  EXPECT_EQ(body_, "named proxy");
}

TEST_F(ProxyTest, EmptyExplicitProxyGoesDirectEvenWhenTheSystemNamesOne) {
  RefusingPort deadProxy;
  // The value has no scheme, only host and port, and connections to this port are refused.
  const std::string system = "127.0.0.1:" + std::to_string(deadProxy.Port());
  setenv("http_proxy", system.c_str(), 1);
  HttpTestServer service(HttpTestServer::Reply(HttpTestServer::Ok("direct")));

  // First through the system proxy, which refuses.
  ASSERT_EQ(client_.Init(), 1);
  EXPECT_STREQ(client_.proxyHost(), "127.0.0.1");
  // The query fails although the service listens, which shows the connection went to the proxy and
  // not to the service.
  EXPECT_EQ(client_.WebQuery(service.Url("/x").c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), "EstablishConnection: Cannot connect to the server");

  // Then an empty explicit proxy: direct, to the URL's own port, and a
  // later Init leaves it so.
  ASSERT_EQ(client_.SetProxy("", 0), 1);
  // This Init does not take http_proxy again, as the empty host and the direct reply below show.
  ASSERT_EQ(client_.Init(), 1);
  EXPECT_STREQ(client_.proxyHost(), "");
  ASSERT_EQ(client_.WebQuery(service.Url("/x").c_str(), &body_), 1) << client_.errorText();
  EXPECT_EQ(body_, "direct");
  EXPECT_EQ(client_.port(), service.Port());
}

TEST_F(ProxyTest, SystemProxyIsUsedAfterInit) {
  HttpTestServer proxy(HttpTestServer::Reply(HttpTestServer::Ok("system proxy")));
  // The URL form, with scheme and trailing slash, is reduced to host and port when read.
  const std::string system = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
  setenv("http_proxy", system.c_str(), 1);
  ASSERT_EQ(client_.Init(), 1);
  EXPECT_FALSE(client_.proxySet());  // the next Init reads the system again

  ASSERT_EQ(client_.WebQuery("http://service.invalid/rpc/x", &body_), 1) << client_.errorText();
  EXPECT_EQ(body_, "system proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // Without a port in the URL, the Host header carries none either.
  EXPECT_EQ(proxy.Requests()[0],
            "GET http://service.invalid/rpc/x HTTP/1.0\r\nHost: service.invalid\r\n\r\n");
}

// One row of the table: the test's name suffix, the value to put in http_proxy, and what
// GetAutoProxy should return and leave in host, port and error text.
struct SystemProxyCase {
  const char* name;
  std::string value;  // http_proxy; empty means unset
  int result;
  std::string host;
  int port;
  const char* error;
};

// Inherits ProxyTest's SetUp, so the variables are cleared before each row and a row with an empty
// value runs with none set.
class AutoProxyTest : public ProxyTest, public ::testing::WithParamInterface<SystemProxyCase> {};

TEST_P(AutoProxyTest, ParsesHostAndPort) {
  const SystemProxyCase& c = GetParam();
  if (!c.value.empty()) setenv("http_proxy", c.value.c_str(), 1);

  EXPECT_EQ(client_.GetAutoProxy(), c.result);
  EXPECT_EQ(std::string(client_.proxyHost()), c.host);
  EXPECT_EQ(client_.proxyPort(), c.port);
  // In no row does GetAutoProxy mark the proxy as explicitly set, whether it took the value or
  // refused it.
  EXPECT_FALSE(client_.proxySet());
  EXPECT_STREQ(client_.errorText(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AutoProxyTest,
    ::testing::Values(SystemProxyCase{"None", "", 0, "", 0, ""},
                      SystemProxyCase{"HostAndPort", "proxy.example:3128", 1, "proxy.example", 3128,
                                      ""},
                      SystemProxyCase{"UrlForm", "http://10.0.0.5:8080/", 1, "10.0.0.5", 8080, ""},
                      SystemProxyCase{"LeadingDigitsOfThePort", "proxy.example:3128abc", 1,
                                      "proxy.example", 3128, ""},
                      SystemProxyCase{"PerProtocolForm", "http=proxy.example:3128;https=other:443",
                                      1, "http=proxy.example", 3128, ""},
                      SystemProxyCase{"Longest", std::string(1018, 'p') + ":3128", 1,
                                      std::string(1018, 'p'), 3128, ""},
                      SystemProxyCase{"TooLong", std::string(1019, 'p') + ":3128", 0, "", 0,
                                      "GetAutoProxy: very long string"},
                      SystemProxyCase{"NoColon", "proxy.example", 0, "", 0,
                                      "GetAutoProxy: proxy string doesn't have colon"},
                      SystemProxyCase{"EmptyPort", "proxy.example:", 0, "", 0,
                                      "GetAutoProxy: couldn't read port number"},
                      SystemProxyCase{"PortNotANumber", "proxy.example:http", 0, "", 0,
                                      "GetAutoProxy: couldn't read port number"},
                      SystemProxyCase{"PortZero", "proxy.example:0", 0, "", 0,
                                      "GetAutoProxy: couldn't read port number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyTest, ExplicitProxyKeepsTheSystemProxyOut) {
  setenv("http_proxy", "system.example:3128", 1);
  // An explicit proxy wins: GetAutoProxy then returns 0 and keeps the host and port that were set.
  ASSERT_EQ(client_.SetProxy("explicit.example", 8080), 1);
  EXPECT_EQ(client_.GetAutoProxy(), 0);
  EXPECT_STREQ(client_.proxyHost(), "explicit.example");
  EXPECT_EQ(client_.proxyPort(), 8080);
}

TEST_F(ProxyTest, RefusedSystemProxyKeepsThePreviousOne) {
  setenv("http_proxy", "first.example:3128", 1);
  ASSERT_EQ(client_.GetAutoProxy(), 1);
  // A port of 0 is refused, and the host and port taken from the first value stay.
  setenv("http_proxy", "second.example:0", 1);
  EXPECT_EQ(client_.GetAutoProxy(), 0);
  EXPECT_STREQ(client_.proxyHost(), "first.example");
  EXPECT_EQ(client_.proxyPort(), 3128);
}

// Through the export: 1,023 characters fit the field with its terminator,
// 1,024 do not, and a refusal changes nothing.
TEST_F(ProxyTest, SetWebProxyLengthLimit) {
  // SetWebProxy acts on the engine's shared client, not on client_, so the checks read that
  // client.
  WebClient* engineClient = SharedWebClient();
  ASSERT_NE(engineClient, nullptr);
  std::string longest(1023, 'a');
  ASSERT_EQ(SetWebProxy(longest.data(), 3128), 1);

  std::string tooLong(1024, 'b');
  EXPECT_EQ(SetWebProxy(tooLong.data(), 9999), 0);
  // After the refusal the client still holds the host, port and explicit flag of the accepted
  // call.
  EXPECT_EQ(std::string(engineClient->proxyHost()), longest);
  EXPECT_EQ(engineClient->proxyPort(), 3128);
  EXPECT_TRUE(engineClient->proxySet());
  EXPECT_STREQ(engineClient->errorText(), "Proxy address length is more than 1024 bytes");
}

}  // namespace
}  // namespace sigspam
