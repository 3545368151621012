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
      // Pieces encoded one by one and joined, each with its padding.
      {"QQ==QUJD", "AABC"},
      {"YQ==Yg==", "ab"},
      {"aGVsbG8=\nIHdvcmxkIQ==\nbW9yZQ==\n", "hello world!more"},
      {"aGVsbG8=\r\n\r\nIHdvcmxk\r\n", "hello world"},  // a blank line between
      // A footer after the data ends it.
      {"aGVsbG8=\n\n-- \nList footer: http://x.example/\n", "hello"},
      {"aGVsbG8=\nThis is a footer\n", "hello"},
      {"=QUJD", "ABC"},  // a stray "=" ends no data
      {"", ""},
      {"====", ""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendBase64Decoded(c.text, &out);
    EXPECT_EQ(out, "x" + c.decoded) << c.text;
  }
}

// A part's content and the raw HTML block differ only in blanks before a
// soft line break: relays add them to quoted-printable lines, while in
// text that may not be quoted-printable at all "= " ends a sentence.
TEST(TransferDecodingTest, QuotedPrintable) {
  const struct {
    const char* text;
    const char* part;
    const char* rawText;
  } cases[] = {
      {"caf=E9 caf=e9", "caf\xE9 caf\xE9", "caf\xE9 caf\xE9"},
      {"soft=\nbreak, soft=\r\nbreak", "softbreak, softbreak", "softbreak, softbreak"},
      {"a=3Db =ZZ =4", "a=b =ZZ ", "a=b =ZZ "},  // invalid escapes stay; "=4" at the end goes
      {"x=", "x", "x"},
      {"soft= \nbreak=\t \r\nend", "softbreakend", "soft= \nbreak=\t \r\nend"},
      {"Total = \n$5", "Total $5", "Total = \n$5"},
      {"= x", "= x", "= x"},
      {"=\t", "", ""},  // an escape cut by the end of the text
  };
  for (const auto& c : cases) {
    std::string part;
    AppendQuotedPrintableDecoded(c.text, &part);
    EXPECT_EQ(part, c.part) << c.text;
    EXPECT_EQ(DecodeQuotedPrintable(c.text), c.rawText) << c.text;
  }
}

TEST(TransferDecodingTest, EncodingNames) {
  EXPECT_EQ(ParseTransferEncoding(" BASE64\r\n"), TransferEncoding::kBase64);
  EXPECT_EQ(ParseTransferEncoding("quoted-printable"), TransferEncoding::kQuotedPrintable);
  EXPECT_EQ(ParseTransferEncoding("x-uuencode"), TransferEncoding::kUuencode);
  EXPECT_EQ(ParseTransferEncoding("8bit"), TransferEncoding::kIdentity);
  EXPECT_EQ(ParseTransferEncoding("base64; junk"), TransferEncoding::kIdentity);
  EXPECT_EQ(ParseTransferEncoding("quoted-printable x"), TransferEncoding::kQuotedPrintable);
  EXPECT_EQ(ParseTransferEncoding("base64(checked)"), TransferEncoding::kBase64);
  EXPECT_EQ(ParseTransferEncoding("(c) base64"), TransferEncoding::kIdentity);
}

}  // namespace
}  // namespace sigspam
