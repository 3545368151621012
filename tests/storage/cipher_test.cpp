/*
 * Checks the Blowfish cipher against fixed ECB vectors and against bad keys, lengths and modes,
 * then checks the buffer transform built on it. For the buffer transform it checks which 8-byte
 * blocks EncryptBuffer changes at a given length, its output for a fixed reference input, and that
 * DecryptBuffer restores buffers of every length from 0 to 299. FromHex turns each vector's hex
 * text into bytes, so results are compared as byte vectors. Each case builds its own cipher or
 * buffer, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "storage/blowfish_cipher.h"
#include "storage/buffer_cipher.h"
#include "storage/storage_error.h"

namespace sigspam {
namespace {

// Reads two hex digits per byte. An odd trailing digit is dropped because the loop needs i + 1
// inside the text, so "ABC" gives the single byte 0xAB.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Published Blowfish ECB vectors (Eric Young's set): they fix the key
// schedule and the big-endian byte order of the block words.
struct BlowfishVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

class BlowfishVectorTest : public ::testing::TestWithParam<BlowfishVector> {};

// Encrypts one 8-byte block in ECB mode and compares it with the vector, then decrypts that output
// to show that Decrypt inverts Encrypt under the same key schedule.
TEST_P(BlowfishVectorTest, EncryptsAndDecryptsThePublishedBlock) {
  const BlowfishVector& v = GetParam();
  const std::vector<uint8_t> key = FromHex(v.key);
  const std::vector<uint8_t> plain = FromHex(v.plain);
  const std::vector<uint8_t> expected = FromHex(v.cipher);
  BlowfishCipher cipher(key.data(), key.size());
  // Stops the case here, since a cipher that is not ok also refuses Encrypt, as the next test
  // shows.
  ASSERT_TRUE(cipher.ok());

  std::vector<uint8_t> out(8);
  std::string error;
  ASSERT_TRUE(cipher.Encrypt(plain.data(), out.data(), 8, BlowfishCipher::kModeEcb, &error));
  EXPECT_EQ(out, expected);
  std::vector<uint8_t> back(8);
  ASSERT_TRUE(cipher.Decrypt(out.data(), back.data(), 8, BlowfishCipher::kModeEcb, &error));
  EXPECT_EQ(back, plain);
}

INSTANTIATE_TEST_SUITE_P(
    PublishedVectors, BlowfishVectorTest,
    ::testing::Values(BlowfishVector{"0000000000000000", "0000000000000000", "4EF997456198DD78"},
                      BlowfishVector{"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
                      BlowfishVector{"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
                      BlowfishVector{"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
                      BlowfishVector{"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
                      BlowfishVector{"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
                      BlowfishVector{"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"}));

// Zero-length key: the cipher is not ok and Encrypt fails. Lengths 0 and 12 are refused, since 12
// is not a multiple of 8. A mode other than kModeEcb is refused. Two whole blocks encrypt in
// place.
TEST(BlowfishCipherTest, RefusesEmptyKeyBadLengthAndChainingModes) {
  const uint8_t key[] = {1, 2, 3};
  uint8_t block[16] = {};
  std::string error;

  BlowfishCipher empty(key, 0);
  EXPECT_FALSE(empty.ok());
  EXPECT_FALSE(empty.Encrypt(block, block, 8, BlowfishCipher::kModeEcb, &error));

  BlowfishCipher cipher(key, sizeof(key));
  EXPECT_FALSE(cipher.Encrypt(block, block, 0, BlowfishCipher::kModeEcb, &error));
  EXPECT_FALSE(cipher.Encrypt(block, block, 12, BlowfishCipher::kModeEcb, &error));
  EXPECT_FALSE(cipher.Decrypt(block, block, 8, 1, &error));
  // Input and output may be the same buffer.
  EXPECT_TRUE(cipher.Encrypt(block, block, 16, BlowfishCipher::kModeEcb, &error));
}

// An 80-byte key and its first 56 bytes must encrypt the same block, which shows that bytes past
// 56 do not reach the key schedule.
TEST(BlowfishCipherTest, KeysLongerThan56BytesAreCut) {
  std::vector<uint8_t> longKey(80);
  // Because 7 is odd, i * 7 + 1 gives 80 distinct bytes, so the ignored tail is not a copy of the
  // kept part.
  for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<uint8_t>(i * 7 + 1);
  BlowfishCipher cut(longKey.data(), longKey.size());
  BlowfishCipher first56(longKey.data(), 56);
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string error;
  ASSERT_TRUE(cut.Encrypt(a, a, 8, BlowfishCipher::kModeEcb, &error));
  ASSERT_TRUE(first56.Encrypt(b, b, 8, BlowfishCipher::kModeEcb, &error));
  EXPECT_EQ(std::vector<uint8_t>(a, a + 8), std::vector<uint8_t>(b, b + 8));
}

// Which bytes the buffer transform touches: only complete 8-byte blocks
// that at least one more byte follows.
struct SpanCase {
  int length;
  int changedPrefix;  // bytes that must differ block-wise from the input
};

class BufferCipherSpanTest : public ::testing::TestWithParam<SpanCase> {};

// Encrypts a letter pattern and expects exactly the whole blocks before changedPrefix to differ.
// It then expects decryption to restore the original.
TEST_P(BufferCipherSpanTest, TransformsOnlyBlocksFollowedByAByte) {
  const SpanCase c = GetParam();
  std::vector<uint8_t> original(c.length);
  for (int i = 0; i < c.length; ++i) original[i] = static_cast<uint8_t>('a' + i % 26);
  std::vector<uint8_t> buffer = original;
  ASSERT_EQ(EncryptBuffer(buffer.data(), c.length), 1);

  // Only whole blocks are checked here; a partial last block is covered by the tail check below.
  for (int block = 0; block + 8 <= c.length; block += 8) {
    const bool same =
        std::equal(buffer.begin() + block, buffer.begin() + block + 8, original.begin() + block);
    EXPECT_EQ(same, block >= c.changedPrefix) << "block at " << block;
  }
  // The tail after the transformed blocks is never touched.
  EXPECT_TRUE(std::equal(buffer.begin() + c.changedPrefix, buffer.end(),
                         original.begin() + c.changedPrefix));

  ASSERT_EQ(DecryptBuffer(buffer.data(), c.length), 1);
  EXPECT_EQ(buffer, original);
}

// Length 8 is one block with nothing after it, so the prefix is 0. Length 9 adds a byte, so block
// 0 changes (prefix 8). Length 16: the second block ends the buffer, so the prefix is still 8.
// Length 17 gives 16. Lengths 99 and 100: the twelfth block ends at 96 and bytes follow, so the
// prefix is 96.
INSTANTIATE_TEST_SUITE_P(Lengths, BufferCipherSpanTest,
                         ::testing::Values(SpanCase{1, 0}, SpanCase{7, 0}, SpanCase{8, 0},
                                           SpanCase{9, 8}, SpanCase{16, 8}, SpanCase{17, 16},
                                           SpanCase{99, 96}, SpanCase{100, 96}));

TEST(BufferCipherTest, UsesTheFixedKeyInEcbMode) {
  // Reference values from an independent Blowfish implementation with the
  // key "dorvelt_": "50382719" -> 9011F31E460AFD52, "ABCDEFGH" -> 456427FC55F53E41.
  std::string text = "50382719ABCDEFGH!";
  // The trailing '!' makes both 8-byte blocks eligible and is itself the untouched tail.
  ASSERT_EQ(EncryptBuffer(reinterpret_cast<uint8_t*>(text.data()), 17), 1);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), FromHex("9011F31E460AFD52"));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 16),
            FromHex("456427FC55F53E41"));
  EXPECT_EQ(bytes[16], '!');
}

TEST(BufferCipherTest, RoundTripsRandomBuffersOfEveryLength) {
  // A fixed seed gives the same buffers on every run, so a failure repeats.
  std::mt19937 random(20261212);
  // This covers every remainder modulo 8, with and without a byte after the last whole block.
  for (int length = 0; length < 300; ++length) {
    std::vector<uint8_t> original(length);
    for (auto& b : original) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> buffer = original;
    ASSERT_EQ(EncryptBuffer(buffer.data(), length), 1);
    ASSERT_EQ(DecryptBuffer(buffer.data(), length), 1);
    ASSERT_EQ(buffer, original) << "length " << length;
  }
}

}  // namespace
}  // namespace sigspam
