// Header-line searches over raw message text: where a header line counts,
// how long its value may be, which addresses the fallback takes, and which
// relay addresses the Received-from lines yield.
#include <gtest/gtest.h>

#include <string>

#include "analysis/header_search.h"
#include "analysis/message_decomposition.h"

namespace sigspam {
namespace {

// One row of the LineFinder table: the raw text, the lowercase field name with its ": " to look
// for, whether a line is found, and the value or diagnostic expected.
struct LineCase {
  const char* label;
  std::string text;
  const char* name;
  bool found;
  std::string value;       // expected value when found
  std::string diagnostic;  // expected diagnostic when not found ("" = untouched)
};

class LineFinderTest : public ::testing::TestWithParam<LineCase> {};

// The diagnostic starts as "untouched" so the test can tell a call that wrote it from one that
// left it alone: a found line must leave it unchanged, and a miss either writes the case's message
// or, where the case gives "", leaves it unchanged too.
TEST_P(LineFinderTest, FindsHeaderLinesOnlyAtLineStarts) {
  const LineCase& c = GetParam();
  const SearchText text(c.text);
  size_t start = 0;
  size_t length = 0;
  std::string diagnostic = "untouched";
  // Offset 0 searches from the start; start and length come back as a span of the original text,
  // so the value is checked with substr rather than a copy.
  ASSERT_EQ(LineFinder(text, 0, c.name, &start, &length, &diagnostic), c.found);
  if (c.found) {
    EXPECT_EQ(c.text.substr(start, length), c.value);
    EXPECT_EQ(diagnostic, "untouched");
  } else {
    EXPECT_EQ(diagnostic, c.diagnostic.empty() ? "untouched" : c.diagnostic);
  }
}

// 4,096 bytes is the longest value LineFinder accepts; one byte more turns a found line into the
// "too long" failure, so the pair pins the limit from both sides.
const std::string kLongValue4096(4096, 'v');
const std::string kLongValue4097(4097, 'v');

INSTANTIATE_TEST_SUITE_P(
    Cases, LineFinderTest,
    ::testing::Values(LineCase{"AtVeryStart", "To: a@b.c\r\nX: y\r\n", "to: ", true, "a@b.c", ""},
                      LineCase{"AfterLfOnly", "X: y\nTO: Mixed@Case.Org\nZ: z\n", "to: ", true,
                               "Mixed@Case.Org", ""},
                      LineCase{"AfterCrOnly", "X: y\rCc: c@d.e\r", "cc: ", true, "c@d.e", ""},
                      LineCase{"MidLineSkipped", "Reply-To: r@x.y\nX-To: q@x.y\nTo: t@x.y\n",
                               "to: ", true, "t@x.y", ""},
                      LineCase{"CrEndsBeforeLf", "Date: Mon\r\n", "date: ", true, "Mon", ""},
                      LineCase{"EmptyValue", "Cc: \nTo: x\n", "cc: ", true, "", ""},
                      LineCase{"ValueOf4096Bytes", "Date: " + kLongValue4096 + "\n", "date: ", true,
                               kLongValue4096, ""},
                      LineCase{"ValueOf4097Bytes", "Date: " + kLongValue4097 + "\n", "date: ",
                               false, "", "LineFinder: Couldn't find CR or line is too long"},
                      LineCase{"NoLineEnd", "X: y\nDate: Mon", "date: ", false, "",
                               "LineFinder: Couldn't find CR or line is too long"},
                      LineCase{"Missing", "X: y\nXcc: z\n", "cc: ", false, "",
                               "LineFinder: couldn't find 'cc: '"},
                      LineCase{"EmptyText", "", "to: ", false, "", ""}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

TEST(LineFinderOffsetTest, LaterSearchesStartWhereTheCallerSays) {
  const std::string message = "To: a@b.c\nTo: d@e.f\n";
  const SearchText text(message);
  size_t start = 0;
  size_t length = 0;
  std::string diagnostic;
  ASSERT_TRUE(LineFinder(text, 0, "to: ", &start, &length, &diagnostic));
  ASSERT_TRUE(LineFinder(text, start + 4, "to: ", &start, &length, &diagnostic));
  EXPECT_EQ(message.substr(start, length), "d@e.f");
  // A search starting at the end (or beyond) finds nothing and says nothing.
  diagnostic.clear();
  // Both the exact end and a point three bytes past it must fail quietly, without touching the
  // diagnostic.
  EXPECT_FALSE(LineFinder(text, message.size(), "to: ", &start, &length, &diagnostic));
  EXPECT_FALSE(LineFinder(text, message.size() + 3, "to: ", &start, &length, &diagnostic));
  EXPECT_EQ(diagnostic, "");
}

// field is the expected result: each address followed by ';', in line order; an empty field means
// HeaderAddresses must return false.
struct AddressCase {
  const char* label;
  std::string text;
  const char* name;
  std::string field;
};

class HeaderAddressesTest : public ::testing::TestWithParam<AddressCase> {};

// The field starts as "stale" so a failing call is seen to clear it: the expected "" must replace
// it.
TEST_P(HeaderAddressesTest, TakesOneAddressPerLine) {
  const AddressCase& c = GetParam();
  const SearchText text(c.text);
  std::string field = "stale";
  std::string diagnostic;
  // The return value must be true exactly when the expected list is non-empty.
  EXPECT_EQ(HeaderAddresses(text, c.name, &field, &diagnostic), !c.field.empty());
  EXPECT_EQ(field, c.field);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderAddressesTest,
    ::testing::Values(
        AddressCase{"BracketedWithDisplayName", "To: John Doe <john@x.com>\n",
                    "to: ", "john@x.com;"},
        AddressCase{"Bare", "From: joe@y.org\r\n", "from: ", "joe@y.org;"},
        AddressCase{"TwoUnbracketedOnOneLine", "To: a@x.com, b@y.com\n", "to: ", ""},
        AddressCase{"OnlyFirstBracketedOnALine", "To: <a@x.com>, <b@y.com>\n", "to: ", "a@x.com;"},
        AddressCase{"RefusedBracketsDecide", "Cc: <bad> c@d.com\n", "cc: ", ""},
        AddressCase{"BracketedNonAddress", "Cc: <bad>\n", "cc: ", ""},
        AddressCase{"EveryLine", "To: a@x.com\nX: y\nto: <b@y.com>\n", "to: ", "a@x.com;b@y.com;"},
        AddressCase{"BodyLineCountsToo", "X: y\n\nbody\nReply-To: r@z.net\n",
                    "reply-to: ", "r@z.net;"},
        AddressCase{"None", "X: y\n", "bcc: ", ""}),
    [](const ::testing::TestParamInfo<AddressCase>& info) {
      // The label becomes the test name, so labels hold only letters and digits.
      return std::string(info.param.label);
    });

// Only the first matching line counts, a value longer than kMaxFieldLength is cut to that length,
// and a miss empties a field that still holds an earlier result.
TEST(HeaderValueTest, TakesTheFirstLineAndCutsToTheField) {
  std::string field;
  std::string diagnostic;
  const std::string twoDates = "Date: first\nDate: second\n";
  EXPECT_TRUE(HeaderValue(SearchText(twoDates), "date: ", &field, &diagnostic));
  EXPECT_EQ(field, "first");
  const std::string longDate = "Date: " + std::string(4096, 'd') + "\n";
  EXPECT_TRUE(HeaderValue(SearchText(longDate), "date: ", &field, &diagnostic));
  EXPECT_EQ(field.size(), kMaxFieldLength);
  const std::string none = "X: y\n";
  EXPECT_FALSE(HeaderValue(SearchText(none), "date: ", &field, &diagnostic));
  EXPECT_EQ(field, "");
}

// Accepted means one '@' with a dot after it that is not the last byte; nothing need stand before
// the '@'. Accepted texts stay under 4,096 bytes: 4,095 passes and 4,096 fails.
TEST(IsMailAddressTest, AcceptsOneAtFollowedByAnInnerDot) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"a@b.c", true},
      {"@b.c", true},
      {"a@.b", true},
      {"first.last@host", false},
      {"a@b", false},
      {"a@b.", false},
      {"a@", false},
      {"a@b@c.d", false},
      {"", false},
      {"<a@b.c>", true},                         // brackets are the caller's business
      {std::string(4091, 'x') + "@b.c", true},   // 4,095 bytes
      {std::string(4092, 'x') + "@b.c", false},  // 4,096 bytes
  };
  // Only the first 40 bytes are printed, so the two long cases do not flood a failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(IsMailAddress(c.text), c.accepted) << "'" << c.text.substr(0, 40) << "'";
  }
}

TEST(IsIpAddressTest, AcceptsDottedQuadsThatInetAddrParses) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"10.0.0.1", true},         {"1.2.3.4", true},     {"255.255.255.254", true},
      {"010.0.0.1", true},         // octal, still four parts
      {"255.255.255.255", false},  // INADDR_NONE
      {"1.2.3", false},           {"10.1", false},       {"1.2.3.4.5", false},
      {"1.2.3.456", false},       {"1234.1.1.1", false}, {"a.b.c.d", false},
      {"0x1.2.3.4", false},       {"1.2.3.4 ", false},   {"1111.222.333.4444", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIpAddress(c.text), c.accepted) << c.text;
}

// The close is searched only after the first open, so a ']' before it is ignored ("]a[b]" gives
// "b"). Nested brackets end at the first close ("[[a]]" gives "[a"). An empty inside fails.
TEST(FindBetweenTest, ReturnsTheTextBetweenTheFirstOpenAndTheNextClose) {
  const struct {
    const char* text;
    bool found;
    const char* inner;
  } cases[] = {
      {"[x]", true, "x"},    {"a [1.2.3.4] b", true, "1.2.3.4"},
      {"]a[b]", true, "b"},  {"[]", false, ""},  // shorter than 3 bytes
      {"ab[", false, ""},                        // nothing after the open
      {"[abc", false, ""},                       // no close
      {"abc", false, ""},                        // no open
      {"[[a]]", true, "[a"},
  };
  for (const auto& c : cases) {
    size_t start = 0;
    size_t length = 0;
    const std::string_view text = c.text;
    ASSERT_EQ(FindBetween(text, "[", "]", &start, &length), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(text.substr(start, length), c.inner) << c.text;
    }
  }
}

// receivedIps holds every address taken from a Received-from line, each followed by ';', in
// message order; senderIp is the last of them.
struct RelayCase {
  const char* label;
  std::string text;
  bool result;
  std::string receivedIps;
  std::string senderIp;
};

class GetSenderIpTest : public ::testing::TestWithParam<RelayCase> {};

// A fresh MessageFields per case, so an empty expected list shows that nothing was written on a
// miss or a refused address.
TEST_P(GetSenderIpTest, CollectsEveryRelayInMessageOrder) {
  const RelayCase& c = GetParam();
  MessageFields fields;
  EXPECT_EQ(GetSenderIP(SearchText(c.text), &fields), c.result);
  EXPECT_EQ(fields.receivedIps, c.receivedIps);
  EXPECT_EQ(fields.senderIp, c.senderIp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetSenderIpTest,
    ::testing::Values(
        RelayCase{"SquareThenRoundBrackets",
                  "Received: from a.example [10.0.0.1] by b\r\n"
                  "RECEIVED: FROM c.example (192.168.1.2) by d\r\n\r\nbody\r\n",
                  true, "10.0.0.1;192.168.1.2;", "192.168.1.2"},
        RelayCase{"HostNameBracketedBeforeTheAddress",
                  "Received: from x [mail.example.com] by relay [10.1.2.3] with SMTP\n", true,
                  "10.1.2.3;", "10.1.2.3"},
        RelayCase{"SquarePreferredOverRound", "Received: from host (172.16.0.9) [172.16.0.8]\n",
                  true, "172.16.0.8;", "172.16.0.8"},
        RelayCase{"PrivateAndLoopbackCollectedToo",
                  "Received: from localhost (localhost [127.0.0.1])\n"
                  "Received: from mx (mx [192.168.0.1])\n",
                  true, "127.0.0.1;192.168.0.1;", "192.168.0.1"},
        RelayCase{"AllOnesIsNoAddress", "Received: from x [255.255.255.255]\n", true, "", ""},
        RelayCase{"LastLineWithoutAddressKeepsTheLastFound",
                  "Received: from a [10.0.0.1]\nReceived: from b by c\n", true, "10.0.0.1;",
                  "10.0.0.1"},
        RelayCase{"FoldedAddressOnTheNextLineIsNotSeen",
                  "Received: from host (host.example\n    [10.9.9.9]) by z\n", true, "", ""},
        RelayCase{"NoReceivedLine", "From: a@b.c\n\nReceived: nothing\n", false, "", ""},
        RelayCase{"ReceivedWithoutFrom", "Received: by localhost [10.0.0.1]\n", false, "", ""}),
    [](const ::testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.label); });

// i % 100 keeps the last octet between 100 and 199, so every entry, separator included, is exactly
// 16 bytes, which makes the 4,096-byte cut land on an entry boundary.
TEST(GetSenderIpLimitTest, StopsWhenTheListOutgrowsItsField) {
  std::string message;
  // 16 bytes per entry ("100.100.100.1xx;"): after the 256th entry the list
  // has no room left for another one in its 4,096 bytes.
  for (int i = 0; i < 300; ++i) {
    message += "Received: from h [100.100.100." + std::to_string(100 + i % 100) + "]\n";
  }
  MessageFields fields;
  // Running out of room makes the whole call fail, and senderIp then stays empty even though 256
  // addresses were stored.
  EXPECT_FALSE(GetSenderIP(SearchText(message), &fields));
  EXPECT_EQ(fields.diagnostic, "GetSenderIP: Do not have enough room for storing all IPs");
  EXPECT_EQ(fields.senderIp, "");
  EXPECT_EQ(fields.receivedIps.size(), 256u * 16u);
  // The first stored entry comes from the first line (i = 0), which confirms message order.
  EXPECT_EQ(fields.receivedIps.substr(0, 16), "100.100.100.100;");
}

// Only "=3D" in either case is decoded, in one left-to-right pass: in "==3D3D" the first '=' is
// kept and "=3D" becomes '='. The following "3D" is not scanned again, which gives "==3D".
TEST(DecodeEqualsEscapesTest, DecodesOnlyTheEscapedEqualsSign) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a=3Db=3dc", "a=b=c"}, {"=3D", "="}, {"x=3", "x=3"},   {"=3E=20", "=3E=20"},
      {"==3D3D", "==3D"},     {"", ""},     {"=3D=3D", "=="},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    DecodeEqualsEscapes(&text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// Matches are taken left to right without overlap: "aaaaa" with "aa" gives "b", "b", then a
// leftover "a". A replacement longer than the pattern is refused: the call returns false and the
// text is left unchanged.
TEST(ReplaceInPlaceTest, ReplacesLeftToRightWithoutOverlap) {
  std::string text = "a=\r\nb=\r\n=\r\n";
  EXPECT_TRUE(ReplaceInPlace(&text, "=\r\n", ""));
  EXPECT_EQ(text, "ab");
  text = "aaaaa";
  EXPECT_TRUE(ReplaceInPlace(&text, "aa", "b"));
  EXPECT_EQ(text, "bba");
  text = "abc";
  EXPECT_FALSE(ReplaceInPlace(&text, "b", "longer"));
  EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace sigspam
