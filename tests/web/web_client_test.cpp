// The HTTP client against a real server on the loopback interface: what it
// sends, how it finds the body, the reply buffer's limits, the request
// limits, and every way a connection can fail.
#include "web/web_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/http_test_server.h"
#include "web/web_timeouts.h"

namespace sigspam {
namespace {

using testing::HttpTestServer;
using testing::RefusingPort;
using testing::UnansweredPort;

// The status line and blank line alone, 19 characters. sizeof(kStatus) - 1 leaves out the
// terminating NUL.
const char kStatus[] = "HTTP/1.0 200 OK\r\n\r\n";

// A client of its own per test, with time-outs short enough that a fault
// fails the test instead of hanging it.
class WebClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any proxy setting in the environment, so nothing from it can send the queries
    // anywhere but the loopback server.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    // The first value limits the connect wait and the second the wait for reply bytes, both in
    // milliseconds, as the time-out tests below show.
    SetWebTimeoutsForTesting(5000, 5000);
  }

  std::string Request(const std::string& url, const std::string& host) {
    // The exact request the client must send: an absolute URL, one Host header, then the blank
    // line. Called with an empty URL, it also measures the fixed overhead of a request.
    return "GET " + url + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  }

  WebClient client_;
  // A marker value: a failed query must leave the body untouched.
  std::string body_ = "untouched";
};

struct ReplyCase {
  const char* name;
  const char* reply;
  int result;
  const char* body;  // expected body on success
};

class ReplyParsingTest : public WebClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyParsingTest, FindsTheBodyAfterTheBlankLineThatFollows200Ok) {
  const ReplyCase& c = GetParam();
  HttpTestServer server(HttpTestServer::Reply(c.reply));
  const std::string url = server.Url("/rpc/get?p0=AB12&p2=7");

  EXPECT_EQ(client_.WebQuery(url.c_str(), &body_), c.result);
  // A reply without a usable "200 OK" returns 0, but that leaves errorText empty.
  EXPECT_STREQ(client_.errorText(), "");  // neither outcome is a client error
  EXPECT_EQ(body_, c.result == 1 ? std::string(c.body) : std::string("untouched"));
  // One plain request: absolute URL, Host as written in the URL, nothing else.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], Request(url, server.HostPort()));
}

// The body is whatever follows the first blank line after "200 OK", wherever that text appears.
// That is why a 500 reply with "200 OK" in its body succeeds, and why a blank line that only comes
// before "200 OK" does not.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyParsingTest,
    ::testing::Values(
        ReplyCase{"Ok", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", 1, "body"},
        ReplyCase{"OkInsideAnErrorReply",
                  "HTTP/1.1 500 Internal Error\r\n\r\nsee 200 OK here\r\nX: y\r\n\r\nthe body", 1,
                  "the body"},
        ReplyCase{"BodyKeepsLaterBlankLines", "HTTP/1.0 200 OK\r\n\r\na\r\n\r\nb", 1, "a\r\n\r\nb"},
        ReplyCase{"EmptyBody", "HTTP/1.0 200 OK\r\n\r\n", 1, ""},
        ReplyCase{"No200Ok", "HTTP/1.0 404 Not Found\r\n\r\nbody", 0, ""},
        ReplyCase{"BlankLineOnlyBefore200Ok", "HTTP/1.0 302 Found\r\n\r\n200 OK", 0, ""},
        ReplyCase{"NoBlankLineAfter200Ok", "HTTP/1.0 200 OK\r\nX: y\r\n", 0, ""},
        ReplyCase{"ClosedWithoutReply", "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Reply sizes around the buffer's first growth and around its limit: the
// buffer grows in 1,024-byte steps and never reaches 1,048,576 bytes, so a
// reply that fills 1,047,552 bytes fails.
struct SizeCase {
  // The total reply length, counting the status line.
  int replyBytes;
  int result;
  // The expected reply buffer capacity after the query.
  int capacityAfter;
};

class ReplySizeTest : public WebClientTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReplySizeTest, GrowsInStepsUpToTheLimit) {
  const SizeCase& c = GetParam();
  // Subtracts the 19 status bytes so that the whole reply is exactly replyBytes long.
  const std::string body(static_cast<size_t>(c.replyBytes) - (sizeof(kStatus) - 1), 'b');
  HttpTestServer server(HttpTestServer::Reply(kStatus + body));

  EXPECT_EQ(client_.WebQuery(server.Url("/big").c_str(), &body_), c.result);
  EXPECT_EQ(client_.replyCapacity(), c.capacityAfter);
  if (c.result == 1) {
    EXPECT_EQ(body_, body);
    EXPECT_STREQ(client_.errorText(), "");
  } else {
    EXPECT_STREQ(client_.errorText(), "ExpandBufferSize: Couldn't realloc for size 1048576");
  }
}

// 1023 bytes fit the first 1,024-byte buffer, and exactly 1024 already force a growth to 2048.
// 1047551 bytes fit in 1,023 steps (1,047,552 bytes). 1047552 bytes would need 1,048,576, which is
// refused, so the query fails and the capacity stays put.
INSTANTIATE_TEST_SUITE_P(Sizes, ReplySizeTest,
                         ::testing::Values(SizeCase{1023, 1, 1024}, SizeCase{1024, 1, 2048},
                                           SizeCase{1025, 1, 2048}, SizeCase{1047551, 1, 1047552},
                                           SizeCase{1047552, 0, 1047552}),
                         [](const auto& info) {
                           return std::to_string(info.param.replyBytes) + "Bytes";
                         });

TEST_F(WebClientTest, BufferIsKeptAcrossQueriesAndANewQueryStartsClean) {
  HttpTestServer big(HttpTestServer::Reply(kStatus + std::string(5000, 'x')));
  ASSERT_EQ(client_.WebQuery(big.Url("/").c_str(), &body_), 1);
  // The capacity reached by the 5,000-byte reply, which later queries must keep.
  const int grown = client_.replyCapacity();

  // A shorter reply after a longer one must not show the longer one's tail.
  HttpTestServer small(HttpTestServer::Reply("HTTP/1.0 404 No\r\n\r\n"));
  // The 404 fails but still goes through the same buffer.
  EXPECT_EQ(client_.WebQuery(small.Url("/").c_str(), &body_), 0);
  HttpTestServer ok(HttpTestServer::Reply(HttpTestServer::Ok("short")));
  ASSERT_EQ(client_.WebQuery(ok.Url("/").c_str(), &body_), 1);
  EXPECT_EQ(body_, "short");
  // The buffer never shrinks between queries.
  EXPECT_EQ(client_.replyCapacity(), grown);
}

TEST_F(WebClientTest, ExplicitPortIsConnectedToAndKeptInTheHostHeader) {
  HttpTestServer server(HttpTestServer::Reply(HttpTestServer::Ok("named")));
  // A name, not a dotted address: resolved, then connected at the URL's port.
  const std::string host = "localhost:" + std::to_string(server.Port());
  const std::string url = "http://" + host + "/rpc/x?p0=1";

  ASSERT_EQ(client_.WebQuery(url.c_str(), &body_), 1) << client_.errorText();
  EXPECT_EQ(body_, "named");
  // host() keeps the port part, and port() is the number parsed from it.
  EXPECT_STREQ(client_.host(), host.c_str());
  EXPECT_EQ(client_.port(), server.Port());
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], Request(url, host));
}

TEST_F(WebClientTest, HostEndingTheUrlAndHostFollowedByAQuery) {
  HttpTestServer server(HttpTestServer::Reply(HttpTestServer::Ok("root")));
  // The URL ends right after host:port, with no path.
  const std::string bare = server.Url("");
  ASSERT_EQ(client_.WebQuery(bare.c_str(), &body_), 1) << client_.errorText();
  EXPECT_EQ(client_.host(), server.HostPort());

  // Without a "/" the query belongs to the host text, which then names no
  // usable port.
  const std::string withQuery = server.Url("?p0=1");
  EXPECT_EQ(client_.WebQuery(withQuery.c_str(), &body_), 0);
  // The "?p0=1" belongs to the host text, which no longer names a usable port (see the
  // SplitHostPort cases at the end).
  EXPECT_EQ(client_.host(), server.HostPort() + "?p0=1");
  EXPECT_STREQ(client_.errorText(), "LookupAddress: Can not resolve the address");
  // Only the first query connected; the second failed at lookup.
  EXPECT_EQ(server.ConnectionCount(), 1);
}

struct UrlErrorCase {
  const char* name;
  std::string url;
  const char* error;
};

class UrlErrorTest : public WebClientTest, public ::testing::WithParamInterface<UrlErrorCase> {};

TEST_P(UrlErrorTest, FailsBeforeConnecting) {
  const UrlErrorCase& c = GetParam();
  EXPECT_EQ(client_.WebQuery(c.url.c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), c.error);
  EXPECT_EQ(body_, "untouched");
}

// Each URL fails before any connection. The first has no "//" before the host, and the second has
// a host of 1,024 characters. The last three fail at lookup: a port above 65535, a port that is
// not a number, and the all-zero address.
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlErrorTest,
    ::testing::Values(UrlErrorCase{"NoSlashes", "127.0.0.1/rpc",
                                   "FindHostName: Can not find the host name"},
                      UrlErrorCase{"HostTooLong", "http://" + std::string(1024, 'h') + "/x",
                                   "FindHostName: host name is longer than 1023 characters"},
                      UrlErrorCase{"PortOutOfRange", "http://127.0.0.1:65536/x",
                                   "LookupAddress: Can not resolve the address"},
                      UrlErrorCase{"PortNotANumber", "http://127.0.0.1:80x/x",
                                   "LookupAddress: Can not resolve the address"},
                      UrlErrorCase{"NoAddress", "http://0.0.0.0:80/x",
                                   "LookupAddress: Can not resolve the address"}),
    [](const auto& info) { return std::string(info.param.name); });

// The request must fit its 8,192-byte buffer with the terminator; a URL
// over 8,191 characters is refused on its own.
TEST_F(WebClientTest, RequestLengthLimits) {
  HttpTestServer server(HttpTestServer::Reply(HttpTestServer::Ok("fits")));
  const std::string prefix = server.Url("/");
  // The request's length without the URL: the request line, the Host header and the blank lines.
  const size_t overhead = Request("", server.HostPort()).size();
  auto urlOfLength = [&](size_t length) {
    // Pads the path with 'q' so the URL has exactly the given length. The length must be at least
    // the prefix's size.
    return prefix + std::string(length - prefix.size(), 'q');
  };

  // URL plus overhead comes to kRequestBufferSize - 1 bytes, which leaves exactly one byte for the
  // terminator.
  const std::string fits = urlOfLength(kRequestBufferSize - 1 - overhead);
  ASSERT_EQ(client_.WebQuery(fits.c_str(), &body_), 1) << client_.errorText();
  EXPECT_EQ(server.Requests().back(), Request(fits, server.HostPort()));

  // One byte longer than that, so the whole request no longer fits.
  const std::string tooLong = urlOfLength(kRequestBufferSize - overhead);
  EXPECT_EQ(client_.WebQuery(tooLong.c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), "SendHttpRequest: request length is more than 8191");

  // A URL this long is refused by its own length check, before the request is built.
  const std::string urlTooLong = urlOfLength(kRequestBufferSize);
  EXPECT_EQ(client_.WebQuery(urlTooLong.c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), "SendHttpRequest: url length is more than 8191");
  // The two refused queries connect but send nothing. Waiting makes sure the server has recorded
  // all three connections before they are counted.
  ASSERT_TRUE(server.WaitForRequests(3, std::chrono::seconds(5)));
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);  // connected each time, sent only the first
  EXPECT_EQ(requests[1], "");
  EXPECT_EQ(requests[2], "");
}

TEST_F(WebClientTest, RefusedConnection) {
  // Connections to this port are refused at once.
  RefusingPort port;
  const std::string url = "http://127.0.0.1:" + std::to_string(port.Port()) + "/x";
  EXPECT_EQ(client_.WebQuery(url.c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), "EstablishConnection: Cannot connect to the server");
}

TEST_F(WebClientTest, ConnectionThatIsNeverAnsweredTimesOut) {
  // A 200 ms connect limit, against a port that never accepts.
  SetWebTimeoutsForTesting(200, 5000);
  UnansweredPort port;
  const std::string url = "http://127.0.0.1:" + std::to_string(port.Port()) + "/x";
  EXPECT_EQ(client_.WebQuery(url.c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), "EstablishConnection: Cannot connect to the server");
}

TEST_F(WebClientTest, SilentServerTimesOut) {
  // A 200 ms receive limit, against a server that reads the request and never answers.
  SetWebTimeoutsForTesting(5000, 200);
  HttpTestServer server(HttpTestServer::Silent());
  EXPECT_EQ(client_.WebQuery(server.Url("/x").c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), "ReadReply: Timed out waiting for the server");
  EXPECT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));  // it did get the request

  // The next query starts from a clean error text and a closed connection.
  HttpTestServer ok(HttpTestServer::Reply(HttpTestServer::Ok("later")));
  // After the time-out, a fresh server answers, and the query succeeds with errorText reset.
  ASSERT_EQ(client_.WebQuery(ok.Url("/").c_str(), &body_), 1);
  EXPECT_STREQ(client_.errorText(), "");
}

TEST_F(WebClientTest, SilentServerAfterPartOfTheReplyTimesOut) {
  SetWebTimeoutsForTesting(5000, 200);
  HttpTestServer server([](testing::TestConnection& connection) {
    connection.ReadRequest();
    // Part of a body arrives, then nothing more until the client closes, so the receive limit ends
    // the read.
    connection.Send("HTTP/1.0 200 OK\r\n\r\npart");
    connection.WaitForPeerToClose();
  });
  EXPECT_EQ(client_.WebQuery(server.Url("/x").c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), "ReadReply: Timed out waiting for the server");
}

// The receive limit is for the gap between bytes, not for the whole reply.
TEST_F(WebClientTest, SlowReplyThatKeepsComingSucceeds) {
  SetWebTimeoutsForTesting(5000, 400);
  const std::string reply = HttpTestServer::Ok("slowly but surely");
  // Sends the reply in 8-byte pieces, 60 ms apart. Each gap stays under the 400 ms limit even
  // though the whole reply takes longer.
  HttpTestServer server(HttpTestServer::SlowReply(reply, 8, std::chrono::milliseconds(60)));
  ASSERT_EQ(client_.WebQuery(server.Url("/x").c_str(), &body_), 1) << client_.errorText();
  EXPECT_EQ(body_, "slowly but surely");
}

TEST_F(WebClientTest, ResetConnectionIsAReceiveError) {
  // The server resets the connection after reading the request, which the client reports as a
  // receive error.
  HttpTestServer server(HttpTestServer::ResetAfterRequest());
  EXPECT_EQ(client_.WebQuery(server.Url("/x").c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), "ReadReply: Error when receiving bytes");
}

// Interrupt, from another thread, ends whichever network wait the query
// is in, with the default time-outs of 30 and 60 seconds in force (so a
// query that ignored it would end in "Timed out" or "Cannot connect", not
// "Interrupted"). Later queries fail at once without connecting.
struct InterruptCase {
  const char* name;
  const char* error;
};

class InterruptTest : public WebClientTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, EndsTheWaitInProgressAndEveryLaterQuery) {
  // 0 and 0 restore the default time-outs.
  SetWebTimeoutsForTesting(0, 0);  // the defaults
  const std::string name = GetParam().name;
  UnansweredPort unanswered;
  HttpTestServer server([&](testing::TestConnection& connection) {
    connection.ReadRequest();
    // Only the PartOfTheReply case sends anything before waiting for the client to close.
    if (name == "PartOfTheReply") connection.Send("HTTP/1.0 200 OK\r\n\r\npart");
    connection.WaitForPeerToClose();
  });
  // The Connect case targets a port that never answers, so the query waits in the connect step.
  const std::string url = name == "Connect"
                              ? "http://127.0.0.1:" + std::to_string(unanswered.Port()) + "/x"
                              : server.Url("/x");
  std::thread interrupter([&] {
    if (name == "Connect") {
      // The connect step offers nothing to wait on, so a fixed delay lets the query reach it
      // first.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      // Waiting until the request has arrived puts the client in its read wait when Interrupt
      // runs.
      server.WaitForRequests(1, std::chrono::seconds(10));
    }
    client_.Interrupt();
  });
  EXPECT_EQ(client_.WebQuery(url.c_str(), &body_), 0);
  interrupter.join();
  EXPECT_STREQ(client_.errorText(), GetParam().error);
  EXPECT_TRUE(client_.interrupted());

  // Notes the connection count, because the next query must not open another connection.
  const int connections = server.ConnectionCount();
  EXPECT_EQ(client_.WebQuery(server.Url("/again").c_str(), &body_), 0);
  EXPECT_STREQ(client_.errorText(), "EstablishConnection: Interrupted");
  EXPECT_EQ(server.ConnectionCount(), connections);
  EXPECT_EQ(body_, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, InterruptTest,
    ::testing::Values(InterruptCase{"Connect", "EstablishConnection: Interrupted"},
                      InterruptCase{"FirstByte", "ReadReply: Interrupted"},
                      InterruptCase{"PartOfTheReply", "ReadReply: Interrupted"}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

struct HostPortCase {
  const char* text;
  bool usable;
  const char* name;
  // The expected port; 80 when the text has none or an empty one.
  int port;
};

class SplitHostPortTest : public ::testing::TestWithParam<HostPortCase> {};

TEST_P(SplitHostPortTest, NameAndPort) {
  const HostPortCase& c = GetParam();
  std::string name;
  // Starts at -1 so that a parse which never sets the port cannot match an expected value by
  // accident.
  int port = -1;
  EXPECT_EQ(SplitHostPort(c.text, &name, &port), c.usable);
  if (c.usable) {
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(port, c.port);
  }
}

// With no colon, or with nothing after it, the port is 80. Ports must lie in 1 to 65535 and must
// not have leading zeros. Any text after the digits makes the port unusable. Text without a colon,
// "?" included, is taken whole as the name.
INSTANTIATE_TEST_SUITE_P(
    Hosts, SplitHostPortTest,
    ::testing::Values(
        HostPortCase{"service.example", true, "service.example", 80},
        HostPortCase{"localhost:8470", true, "localhost", 8470},
        HostPortCase{"host:", true, "host", 80}, HostPortCase{"host:1", true, "host", 1},
        HostPortCase{"host:65535", true, "host", 65535}, HostPortCase{"host:0", false, "", 0},
        HostPortCase{"host:65536", false, "", 0}, HostPortCase{"host:0008470", false, "", 0},
        HostPortCase{"host:-1", false, "", 0}, HostPortCase{"host:8470?p0=1", false, "", 0},
        HostPortCase{"host?p0=1", true, "host?p0=1", 80}));

}  // namespace
}  // namespace sigspam
