// The transfer decoders on the shapes real and hostile mail takes.
#include "analysis/mime/transfer_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace sigspam {
namespace {

TEST(TransferDecodingTest, Base64) {
  const struct {
    const char* text;
    std::string decoded;
  } cases[] = {
      {"SGVsbG8h", "Hello!"},
      {"SGVs\r\nbG8h\r\n", "Hello!"},
      {"SGVsbA==", "Hell"},
      {"SGVsbG8=", "Hello"},
      {"SG Vs*b!G8h", "Hello!"},  // bytes outside the alphabet are skipped
      {"SGVsbG8hQ", "Hello!"},    // an incomplete last group is dropped
      {"SGVsbA=", "Hell"},        // padding cut short still ends the group
      {"QQ==QUJD", "A"},          // nothing after the padding counts
      {"=QUJD", ""},
      {"", ""},
      {"====", ""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendBase64Decoded(c.text, &out);
    EXPECT_EQ(out, "x" + c.decoded) << c.text;
  }
}

TEST(TransferDecodingTest, QuotedPrintable) {
  const struct {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"caf=E9 caf=e9", "caf\xE9 caf\xE9"},
      {"soft=\nbreak, soft=\r\nbreak", "softbreak, softbreak"},
      {"a=3Db =ZZ =4", "a=b =ZZ "},  // invalid escapes stay; "=4" at the end is dropped
      {"x=", "x"},
      {"= \n", "= \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeQuotedPrintable(c.text), c.decoded) << c.text;
}

TEST(TransferDecodingTest, EncodingNames) {
  EXPECT_EQ(ParseTransferEncoding(" BASE64\r\n"), TransferEncoding::kBase64);
  EXPECT_EQ(ParseTransferEncoding("quoted-printable"), TransferEncoding::kQuotedPrintable);
  EXPECT_EQ(ParseTransferEncoding("x-uuencode"), TransferEncoding::kUuencode);
  EXPECT_EQ(ParseTransferEncoding("8bit"), TransferEncoding::kIdentity);
  EXPECT_EQ(ParseTransferEncoding("base64; junk"), TransferEncoding::kIdentity);
}

}  // namespace
}  // namespace sigspam
