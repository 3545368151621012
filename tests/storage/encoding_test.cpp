/*
 * Tests the storage encodings. For Base64 it covers decoding, including line breaks, foreign
 * characters and short last groups, and the encoder's round trip. It also covers upper-case hex,
 * EncodeKeyForUrl, and the reply round trip through EncodeReply and DecodeReply with its length
 * limit. Decode sizes a buffer with Base64DecodedBound, lets Base64Decode fill it and trims it to
 * the returned count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "storage/base64.h"
#include "storage/buffer_cipher.h"
#include "storage/hex.h"
#include "storage/key_encoding.h"
#include "storage/reply_decoding.h"

namespace sigspam {
namespace {

std::string Decode(std::string_view text) {
  std::string out(Base64DecodedBound(text.size()), '\0');
  const size_t n = Base64Decode(text, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

struct Base64Case {
  const char* name;
  std::string text;
  std::string decoded;
};

class Base64DecodeTest : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64DecodeTest, DecodesAsTheServiceExpects) {
  const Base64Case& c = GetParam();
  EXPECT_EQ(Decode(c.text), c.decoded);
  // Length-only mode gives the same count.
  EXPECT_EQ(Base64Decode(c.text, nullptr), c.decoded.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTest,
    ::testing::Values(Base64Case{"FullGroup", "TWFu", "Man"}, Base64Case{"OnePad", "TWE=", "Ma"},
                      Base64Case{"TwoPads", "TQ==", "M"},
                      Base64Case{"CrLfBetweenGroups", "TWFu\r\nTWFu\nTWE=", "ManManMa"},
                      Base64Case{"LeadingAndTrailingBreaks", "\r\n\r\nTWFu\r\n", "Man"},
                      // A character outside the alphabet counts as 0: "T*Fu" is "T" "A" "F" "u".
                      Base64Case{"ForeignCharacterIsZero", "T*Fu", Decode("TAFu")},
                      // A line break inside a group is not skipped; it counts as 0 too.
                      Base64Case{"BreakInsideGroupCountsAsZero", "TW\nu", Decode("TWAu")},
                      // A short last group reads as if padded.
                      Base64Case{"ShortLastGroup", "TWFuTWE", "ManMa"}, Base64Case{"Empty", "", ""},
                      Base64Case{"OnlyBreaks", "\r\n\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Test, EncoderRoundTripsThroughTheDecoder) {
  std::mt19937 random(7);
  for (size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::string encoded = Base64Encode(bytes);
    // Four characters per started group of three, so the encoder always pads: length 4 gives (4 +
    // 2) / 3 * 4 = 8.
    EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(Decode(encoded), bytes) << "length " << length;
  }
  EXPECT_EQ(Base64Encode(std::string_view("Man")), "TWFu");
  EXPECT_EQ(Base64Encode(std::string_view("M")), "TQ==");
}

TEST(HexTest, UpperCaseWithLeadingZeros) {
  const uint8_t bytes[] = {0x0A, 0xFF};
  // Prefilled so that any position HexEncode does not write shows as '?'. 0x0A must keep its
  // leading zero.
  char out[5] = "????";
  HexEncode(out, bytes, 2);
  EXPECT_STREQ(out, "0AFF");
}

TEST(KeyEncodingTest, ProtectsTheFirstBlocksAndKeepsTheTail) {
  std::string encoded;
  ASSERT_EQ(EncodeKeyForUrl("5038271946", &encoded), 1);
  // First block enciphered under the fixed key (independent reference
  // value); the last two characters "4" "6" only hex-encoded.
  EXPECT_EQ(encoded, "9011F31E460AFD523436");

  ASSERT_EQ(EncodeKeyForUrl("", &encoded), 1);
  EXPECT_EQ(encoded, "");
  ASSERT_EQ(EncodeKeyForUrl("12345678", &encoded), 1);
  EXPECT_EQ(encoded, "3132333435363738");  // 8 bytes: nothing follows the block
}

// Each input byte becomes two hex characters. 499,999 bytes give 999,998 characters and are
// accepted; 500,000 bytes would give 1,000,000 and are refused, and the output is left as it was.
TEST(KeyEncodingTest, RefusesKeysWhoseProtectedFormIsTooLong) {
  std::string encoded = "unchanged";
  EXPECT_EQ(EncodeKeyForUrl(std::string(499999, 'k'), &encoded), 1);
  EXPECT_EQ(encoded.size(), 999998u);
  encoded = "unchanged";
  EXPECT_EQ(EncodeKeyForUrl(std::string(500000, 'k'), &encoded), 0);
  EXPECT_EQ(encoded, "unchanged");
}

TEST(ReplyDecodingTest, RoundTripsRecordText) {
  const std::string plain = "7,10.0.0.1,2026-12-01{[]}8,10.0.0.2,2026-12-02{[]}";
  const std::string reply = EncodeReply(plain);
  // Only Base64 letters, digits, '+', '/' and '=' may appear in the reply.
  EXPECT_EQ(
      reply.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  std::string decoded;
  ASSERT_EQ(DecodeReply(reply, &decoded), 1);
  EXPECT_EQ(decoded, plain);
}

TEST(ReplyDecodingTest, LengthLimitIsTenThirteenthsOfTheBuffer) {
  std::string decoded;
  const std::string accepted(kMaxDecodableReplyLength, 'A');
  EXPECT_EQ(DecodeReply(accepted, &decoded), 1);
  // 324,999 full groups and a short last group "AA", read as "AA==".
  EXPECT_EQ(decoded.size(), kMaxDecodableReplyLength / 4 * 3 + 1);
  // One character past the limit makes DecodeReply return 0.
  const std::string refused(kMaxDecodableReplyLength + 1, 'A');
  EXPECT_EQ(DecodeReply(refused, &decoded), 0);
}

TEST(ReplyDecodingTest, KeepsNulBytesForTheCallerToCut) {
  // The embedded NUL must survive, which only works if DecodeReply keeps the full length of its
  // output.
  std::string plain("abc\0def", 7);
  std::string decoded;
  ASSERT_EQ(DecodeReply(EncodeReply(plain), &decoded), 1);
  EXPECT_EQ(decoded, plain);
}

}  // namespace
}  // namespace sigspam
