// Request heads as engines, proxies and ordinary clients send them.
#include "server/http/http_request.h"

#include <gtest/gtest.h>

namespace sigspam::server {
namespace {

TEST(RequestHead, ReadsTheEngineAbsoluteFormLikeOriginForm) {
  const struct {
    std::string head;
    const char* path;
    const char* query;
    int minor;
    bool keepAlive;
  } cases[] = {
      // What the engine sends, with and without a port in the URL.
      {"GET http://localhost:8470/nuq/A.mtq?p0=AB12&p2=0 HTTP/1.0\r\nHost: localhost:8470\r\n\r\n",
       "/nuq/A.mtq", "p0=AB12&p2=0", 0, false},
      {"GET http://defs.example.com/ecu/B.nca?p0=FF HTTP/1.0\r\nHost: defs.example.com\r\n\r\n",
       "/ecu/B.nca", "p0=FF", 0, false},
      {"GET HTTP://Host/x HTTP/1.0\r\n\r\n", "/x", "", 0, false},
      {"GET http://host?p0=1 HTTP/1.0\r\n\r\n", "/", "p0=1", 0, false},
      {"GET http://host HTTP/1.0\r\n\r\n", "/", "", 0, false},
      {"GET /nuq/A.mtq?p0=AB12&p2=7#frag HTTP/1.1\r\nHost: x\r\n\r\n", "/nuq/A.mtq", "p0=AB12&p2=7",
       1, true},
      {"GET /a HTTP/1.1\nHost: x\nConnection: keep-alive, Close\n\n", "/a", "", 1, false},
      // HTTP/1.0 always closes: the engine reads until the server closes.
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "/a", "", 0, false},
      {"HEAD /a HTTP/1.1\r\nContent-Length: 0\r\nHost: x\r\n\r\n", "/a", "", 1, true},
  };
  for (const auto& c : cases) {
    RequestHead head;
    ASSERT_EQ(FindHeadEnd(c.head), c.head.size()) << c.head;
    ASSERT_EQ(ParseRequestHead(c.head, &head), 0) << c.head;
    EXPECT_EQ(head.path, c.path) << c.head;
    EXPECT_EQ(head.query, c.query) << c.head;
    EXPECT_EQ(head.minorVersion, c.minor) << c.head;
    EXPECT_EQ(head.keepAlive, c.keepAlive) << c.head;
  }
}

TEST(RequestHead, RefusesWhatItCannotServeWithTheRightStatus) {
  const struct {
    std::string head;
    int status;
  } cases[] = {
      {"GET /a HTTP/2.0\r\n\r\n", 505},
      {"GET /a FOO\r\n\r\n", 400},
      {"GET a HTTP/1.0\r\n\r\n", 400},
      {"GET ftp://host/a HTTP/1.0\r\n\r\n", 400},
      {"GET /a\r\n\r\n", 400},
      {"G(T /a HTTP/1.0\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      // A body would be read as the next request of a kept-alive connection.
      {"GET /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 501},
      {"GET /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      // Heads a proxy in front may split differently: whitespace before the
      // colon hides a Content-Length, a folded line hides a field.
      {"GET /a HTTP/1.0\r\nContent-Length : 42\r\n\r\n", 400},
      {"GET /a HTTP/1.0\r\nContent-Length\t: 42\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n Content-Length: 42\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n\tmore\r\n\r\n", 400},
      {"GET /a HTTP/1.0\r\nX(A): 1\r\n\r\n", 400},
      // HTTP/1.1 needs exactly one Host.
      {"GET /a HTTP/1.1\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RequestHead head;
    EXPECT_EQ(ParseRequestHead(c.head, &head), c.status) << c.head;
  }
}

TEST(RequestHead, HeadEndNeedsTheBlankLine) {
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.0\r\nHost: x\r\n"), 0u);
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.0\r\n\r\nGET"), 18u);
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.0\n\nrest"), 16u);
}

TEST(QueryParameter, TakesTheFirstAndDecodesPercentEscapes) {
  std::string value;
  ASSERT_TRUE(FindQueryParameter("p0=AB%2f12&p2=5&p0=x", "p0", &value));
  EXPECT_EQ(value, "AB/12");
  ASSERT_TRUE(FindQueryParameter("p00=1&p2=", "p2", &value));
  EXPECT_EQ(value, "");
  ASSERT_TRUE(FindQueryParameter("a=%zz%4", "a", &value));
  EXPECT_EQ(value, "%zz%4");
  EXPECT_FALSE(FindQueryParameter("p00=1&xp2=3", "p2", &value));
  EXPECT_FALSE(FindQueryParameter("", "p0", &value));
}

}  // namespace
}  // namespace sigspam::server
