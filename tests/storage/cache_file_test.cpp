// Cache file container: byte layout (threshold, cipher, zlib), the reader's
// rules and failures, the buffer limits, and the replace-by-rename write.
#include "storage/cache_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/last_error.h"
#include "storage/buffer_cipher.h"
#include "storage/compression.h"
#include "storage/storage_error.h"
#include "support/corpus.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

namespace sigspam {
namespace {

using sigspam::testing::ReadFileBytes;
using sigspam::testing::StdoutCapture;
using sigspam::testing::TempDir;

// Stores the bytes exactly as given, with no cipher and no compression, so tests can build files
// the writer would never produce.
void WriteRaw(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes with the cipher undone.
std::string Deciphered(const std::string& path) {
  std::string bytes = ReadFileBytes(path);
  DecryptBuffer(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  return bytes;
}

// Enciphers `plain` as the writer would and stores it unchanged otherwise.
void WriteEnciphered(const std::string& path, std::string plain) {
  // Applies the writer's cipher but skips compression whatever the length, so the reader sees this
  // content as a plain file.
  EncryptBuffer(reinterpret_cast<uint8_t*>(plain.data()), static_cast<int>(plain.size()));
  WriteRaw(path, plain);
}

// Builds records of the form "id,10.0.a.b,2006-01-05{[]}"; the last octet runs 1..250 and then the
// third octet steps up, e.g. i = 251 gives 10.0.1.2.
std::string IpRecords(int count, int firstId = 1) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += std::to_string(firstId + i) + ",10.0." + std::to_string(i / 250) + "." +
            std::to_string(i % 250 + 1) + ",2006-01-05{[]}";
  }
  return text;
}

// resize pads with 'x' or cuts, so the result is exactly `length` bytes.
std::string PadTo(std::string text, size_t length) {
  text.resize(length, 'x');
  return text;
}

// At 99 bytes the text stays uncompressed: the file keeps the text's length and deciphers back to
// it.
TEST(CacheLayoutTest, ShortTextIsStoredPlainWithItsCompleteBlocksEnciphered) {
  TempDir dir;
  const std::string path = dir.File("cache2.bin");
  const std::string text = PadTo("-1;7,10.0.0.1,2006-01-05{[]}", 99);
  ASSERT_TRUE(WriteCacheText(path, text));
  const std::string stored = ReadFileBytes(path);
  ASSERT_EQ(stored.size(), 99u);
  // floor(98 / 8) = 12 blocks enciphered, the last 3 bytes as they are.
  EXPECT_NE(stored.substr(0, 96), text.substr(0, 96));
  EXPECT_EQ(stored.substr(96), text.substr(96));
  EXPECT_EQ(Deciphered(path), text);
}

// At exactly 100 bytes the writer switches to zlib, so the deciphered file must be a stream that
// uncompress restores.
TEST(CacheLayoutTest, TextOfOneHundredBytesIsStoredAsAZlibStream) {
  TempDir dir;
  const std::string path = dir.File("cache1.bin");
  const std::string text = PadTo("12;", 100);
  ASSERT_TRUE(WriteCacheText(path, text));
  const std::string stream = Deciphered(path);
  // The output buffer is the text's size, so a stream that inflates to more than the text fails
  // instead of passing.
  std::string inflated(text.size(), '\0');
  uLongf length = static_cast<uLongf>(inflated.size());
  ASSERT_EQ(
      uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                 reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
      Z_OK);
  EXPECT_EQ(inflated.substr(0, length), text);
}

TEST(CacheReadTest, RoundTripsHeaderAndBodyAcrossSizes) {
  struct Case {
    std::string header;
    int32_t value;
    int records;
  };
  // 1 record: plain file; 4 records: over 100 bytes of text compressing to
  // fewer than 100; 40,000 consecutive addresses: better than 5:1.
  const Case cases[] = {{"-1", -1, 1}, {"300", 300, 4}, {"0", 0, 40000}, {"55", 55, 400}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("cache2.bin");
    const std::string body = IpRecords(c.records);
    ASSERT_TRUE(WriteCacheText(path, c.header + ";" + body));
    if (c.records == 40000) {
      ASSERT_LT(ReadFileBytes(path).size() * 5, body.size());
    }
    std::string readBody;
    // Preset to a value no case writes, so every case, "-1" included, shows that the reader really
    // stored the header.
    int32_t header = 12345;
    // Cleared first, so any text printed on failure comes from this read.
    ClearLastError();
    ASSERT_EQ(ReadCacheFile(&readBody, path, &header), 1) << c.records << " " << LastError();
    EXPECT_EQ(header, c.value);
    EXPECT_EQ(readBody, body) << c.records;
  }
}

// The switch to compression depends on the text length, not on the result's size: this text is at
// least 100 bytes and is compressed, yet its file is under 100 bytes, and it must still read back.
TEST(CacheReadTest, TextThatCompressesBelowOneHundredBytesIsStillCompressedAndReadable) {
  TempDir dir;
  const std::string path = dir.File("cache1.bin");
  const std::string text = "-1;" + IpRecords(4);
  ASSERT_GE(text.size(), 100u);
  ASSERT_TRUE(WriteCacheText(path, text));
  EXPECT_LT(ReadFileBytes(path).size(), 100u);
  std::string body;
  int32_t header = 0;
  ASSERT_EQ(ReadCacheFile(&body, path, &header), 1) << LastError();
  EXPECT_EQ(body, IpRecords(4));
}

TEST(CacheReadTest, ShortPlainTextThatStartsLikeAZlibHeaderIsReadAsPlain) {
  // "80" is a valid zlib header apart from its preset-dictionary bit; text
  // like it must still read as the plain text it is.
  TempDir dir;
  const std::string path = dir.File("cache1.bin");
  const std::string text = "805;1,10.0.0.1,2006-01-05{[]}";
  WriteEnciphered(path, text);
  std::string body;
  int32_t header = 0;
  ASSERT_EQ(ReadCacheFile(&body, path, &header), 1) << LastError();
  EXPECT_EQ(header, 805);
  EXPECT_EQ(body, "1,10.0.0.1,2006-01-05{[]}");
}

TEST(CacheReadTest, FailuresSetTheLastErrorText) {
  struct Case {
    std::string plain;  // enciphered before it is stored
    std::string message;
  };
  // A 120-byte non-zlib text is taken as a stream and fails with Z_DATA_ERROR; 64 digits before
  // ";" are refused while 63 are accepted below; a ";" placed after a NUL byte is not found.
  const Case cases[] = {
      {PadTo("not a zlib stream;", 120),
       "ReadCacheFile: DecompressBuffer: compression error " + std::to_string(Z_DATA_ERROR)},
      {std::string(64, '1') + ";body", "ReadCacheFile: couldn't find ; in cache file"},
      {"no separator at all", "ReadCacheFile: couldn't find ; in cache file"},
      {"", "ReadCacheFile: couldn't find ; in cache file"},
      {std::string("12\0;x", 5), "ReadCacheFile: couldn't find ; in cache file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("cache1.bin");
    WriteEnciphered(path, c.plain);
    ClearLastError();
    std::string body = "unchanged";
    int32_t header = 0;
    EXPECT_EQ(ReadCacheFile(&body, path, &header), 0) << c.message;
    EXPECT_EQ(LastError(), c.message);
  }
  // 63 characters before the ";" are accepted.
  TempDir dir;
  // The largest accepted header width, next to the 64-character case that fails.
  WriteEnciphered(dir.File("c"), std::string(63, '1') + ";b");
  std::string body;
  int32_t header = 0;
  EXPECT_EQ(ReadCacheFile(&body, dir.File("c"), &header), 1);
  EXPECT_EQ(body, "b");
}

TEST(CacheReadTest, TruncatedStreamFails) {
  TempDir dir;
  const std::string path = dir.File("cache2.bin");
  ASSERT_TRUE(WriteCacheText(path, "-1;" + IpRecords(400)));
  std::string bytes = ReadFileBytes(path);
  // Cutting the last 20 bytes leaves an incomplete stream; zlib error codes are negative, so only
  // the prefix up to "-" is checked.
  bytes.resize(bytes.size() - 20);
  WriteRaw(path, bytes);
  std::string body;
  int32_t header = 0;
  EXPECT_EQ(ReadCacheFile(&body, path, &header), 0);
  EXPECT_EQ(LastError().rfind("ReadCacheFile: DecompressBuffer: compression error -", 0), 0u)
      << LastError();
}

TEST(CacheReadTest, MissingFilePrintsAHintAndKeepsTheStorageText) {
  TempDir dir;
  const std::string path = dir.File("absent.bin");
  // Text stored before the read: on a missing file the reader prints a hint to standard output and
  // puts this text, behind its own prefix, in LastError.
  SetStorageError("earlier text");
  StdoutCapture capture;
  std::string body;
  int32_t header = 0;
  EXPECT_EQ(ReadCacheFile(&body, path, &header), 0);
  EXPECT_EQ(capture.Finish(), "Can't open file " + path + "\n");
  EXPECT_EQ(LastError(), "ReadCacheFile: earlier text");
}

TEST(CacheBufferTest, ReaderAndComposerRefuseBuffersAtTheLimit) {
  TempDir dir;
  const std::string path = dir.File("big");
  std::vector<uint8_t> bytes;
  WriteRaw(path, std::string(150000, 'a'));
  // The test expects 150000 bytes to fit under a limit of 300000 while 250000 bytes fail, and the
  // message reports the refused size as 300000, the limit itself.
  ASSERT_TRUE(ReadBinaryFile(path, 300000, &bytes));
  EXPECT_EQ(bytes.size(), 150000u);
  WriteRaw(path, std::string(250000, 'a'));
  EXPECT_FALSE(ReadBinaryFile(path, 300000, &bytes));
  EXPECT_EQ(StorageErrorText(), "ExpandBufferSize: Couldn't realloc for size 300000");

  CacheText text;
  // Starting from an empty buffer, the expectations show steps of 100000: 0 to 100000, then
  // 200000; the third step would reach 300000, past the 250000 limit, so it fails and the capacity
  // stays 200000.
  EXPECT_TRUE(ExpandBufferSize(&text, 100000, 250000));
  EXPECT_TRUE(ExpandBufferSize(&text, 100000, 250000));
  EXPECT_FALSE(ExpandBufferSize(&text, 100000, 250000));
  EXPECT_EQ(StorageErrorText(), "ExpandBufferSize: Couldn't realloc for size 300000");
  EXPECT_EQ(text.capacity, 200000u);
  // Appending takes no limit here: 250000 bytes raise the capacity to 300000, the next step of
  // 100000.
  EXPECT_TRUE(AppendToBuffer(&text, std::string(250000, 'b')));
  EXPECT_EQ(text.capacity, 300000u);
  EXPECT_EQ(text.text.size(), 250000u);
}

TEST(CacheCompressionTest, IncompressibleTextIsRefused) {
  // Fixed seeds keep the data, and with it every expected result, the same on each run.
  std::mt19937 random(7);
  std::string noise(4000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::vector<uint8_t> stored;
  // Random bytes grow under zlib, so the output does not fit and the expected error is
  // Z_BUF_ERROR.
  EXPECT_FALSE(CompressBuffer(noise, &stored));
  EXPECT_EQ(StorageErrorText(), "CompressBuffer: compression error " + std::to_string(Z_BUF_ERROR));
}

// The stored bytes are zlib's compress() bytes, also when the output
// comes in several steps, and text that does not compress fails as
// compress() fails, also when that shows only after several steps.
TEST(CacheCompressionTest, BytesAreThoseOfZlibCompressAtEverySize) {
  std::mt19937 random(11);
  // The 10 MiB and 9 MiB texts make the output arrive in several steps, which small inputs never
  // do.
  std::string letters(10 << 20, '\0');  // compresses to about 6 MB
  for (char& c : letters) c = static_cast<char>('a' + random() % 26);
  std::string noise(9 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (const std::string& text : {IpRecords(4), IpRecords(40000), letters, noise}) {
    SCOPED_TRACE(text.size());
    // Giving compress() a buffer the size of the input makes it fail exactly where output would
    // exceed the input, which is the outcome CompressBuffer must match.
    std::vector<uint8_t> expected(text.size());
    uLongf length = static_cast<uLongf>(expected.size());
    const int code = compress(expected.data(), &length, reinterpret_cast<const Bytef*>(text.data()),
                              text.size());
    std::vector<uint8_t> stored;
    // CompressBuffer must succeed exactly when compress() did.
    ASSERT_EQ(CompressBuffer(text, &stored), code == Z_OK);
    if (code != Z_OK) {
      EXPECT_EQ(StorageErrorText(), "CompressBuffer: compression error " + std::to_string(code));
      continue;
    }
    expected.resize(length);
    EXPECT_TRUE(stored == expected);
    std::string inflated;
    ASSERT_TRUE(DecompressBuffer(stored.data(), stored.size(), &inflated));
    EXPECT_TRUE(inflated == text);
  }
}

TEST(CacheWriteTest, ReplacesTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("cache1.bin");
  ASSERT_TRUE(WriteCacheText(path, "1;old"));
  // The second write replaces the first; counting the directory's entries then shows that no
  // temporary file is left behind.
  ASSERT_TRUE(WriteCacheText(path, "2;" + IpRecords(100)));
  std::string body;
  int32_t header = 0;
  ASSERT_EQ(ReadCacheFile(&body, path, &header), 1);
  EXPECT_EQ(header, 2);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "cache1.bin");
  }
  EXPECT_EQ(files, 1);
}

TEST(CacheWriteTest, FailedWriteKeepsTheExistingFile) {
  TempDir dir;
  // The target is a directory: the new bytes cannot replace it.
  const std::string blocked = dir.File("cache2.bin");
  // A non-empty directory sits at the target path; its inner entry is checked afterwards to show
  // it was left untouched.
  std::filesystem::create_directory(blocked);
  std::filesystem::create_directory(blocked + "/inside");
  EXPECT_FALSE(WriteCacheText(blocked, "1;x"));
  EXPECT_EQ(StorageErrorText(), "writeBinaryFile: Couldn't replace file: " + blocked);
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
  // A directory that does not exist cannot take the file at all.
  const std::string nowhere = dir.File("missing/cache2.bin");
  // The parent directory does not exist, so even creating the file fails.
  EXPECT_FALSE(WriteCacheText(nowhere, "1;x"));
  EXPECT_EQ(StorageErrorText(), "writeBinaryFile: Could create file: " + nowhere);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  // The only entry left is the blocked directory.
  EXPECT_EQ(files, 1);  // no temporary file left beside the target
}

}  // namespace
}  // namespace sigspam
