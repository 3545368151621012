// The Windows pieces of the scanner, run as a Windows program (under Wine in
// CI): files read byte for byte, the system's reasons, and cache
// directories the engine can append file names to.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_options.h"
#include "input_stream.h"
#include "user_directories.h"

namespace sigspam::cli {
namespace {

namespace fs = std::filesystem;

// A directory of its own under the system's temporary directory, removed
// at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    path_ = fs::temp_directory_path() /
            ("sigspam-scanner-test-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(GetTickCount()));
    fs::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadAll(InputStream* stream) {
  std::string bytes;
  char buffer[7];  // small, so reads end in the middle of line ends
  for (size_t got; (got = stream->Read(buffer, sizeof(buffer))) > 0;) bytes.append(buffer, got);
  return bytes;
}

// Text mode would turn "\r\n" into "\n" and stop at the first Ctrl-Z; the
// engine must see what the file holds.
TEST(WindowsFileStreamTest, ReadsTheFileByteForByte) {
  ScratchDirectory dir;
  const std::string bytes =
      std::string("From a@example.org\r\nSubject: x\r\n\r\nbody\x1a after\r\r\n\n") +
      std::string(1, '\0') + "\xff\xfe end";
  const fs::path file = dir.path() / "message.eml";
  std::ofstream(file, std::ios::binary) << bytes;

  std::string error;
  const std::unique_ptr<InputStream> stream = OpenInputStream(file.string(), &error);
  ASSERT_NE(stream, nullptr) << error;
  EXPECT_EQ(ReadAll(stream.get()), bytes);
  EXPECT_EQ(stream->consumed(), bytes.size());
  EXPECT_EQ(stream->error(), "");
}

TEST(WindowsFileStreamTest, MissingFileGivesTheSystemsReason) {
  ScratchDirectory dir;
  std::string error;
  EXPECT_EQ(OpenInputStream((dir.path() / "absent.eml").string(), &error), nullptr);
  // The system's text without its closing ".\r\n".
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error.back(), '\n');
  EXPECT_NE(error.back(), '.');
}

// The engine appends "cache1.bin" to the directory as a plain prefix: it
// must end in a backslash whatever separators the user typed.
TEST(WindowsCacheDirectoryTest, EndsInABackslashAndIsCreated) {
  ScratchDirectory dir;
  const std::string base = dir.path().string();
  struct Case {
    std::string given;
    std::string expected;  // relative to base
  } cases[] = {
      {base + "/forward/slashes", "\\forward\\slashes\\"},
      {base + "\\back\\slashes\\", "\\back\\slashes\\"},
      {base + "/mixed\\seps/", "\\mixed\\seps\\"},
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.cacheDir = c.given;
    EngineSettings settings;
    std::string error;
    ASSERT_TRUE(ResolveEngineOptions(options, &settings, &error)) << c.given << ": " << error;
    EXPECT_EQ(settings.cacheDirectory, fs::path(base).make_preferred().string() + c.expected)
        << c.given;
    EXPECT_TRUE(fs::is_directory(settings.cacheDirectory)) << c.given;
  }
}

TEST(WindowsCacheDirectoryTest, DefaultIsUnderLocalAppData) {
  ScratchDirectory dir;
  const char* saved = std::getenv("LOCALAPPDATA");
  const std::string previous = saved != nullptr ? saved : "";
  _putenv_s("LOCALAPPDATA", dir.path().string().c_str());
  EXPECT_EQ(DefaultCacheDirectory(), dir.path().string() + "\\sigspam");
  EngineOptions options;
  EngineSettings settings;
  std::string error;
  EXPECT_TRUE(ResolveEngineOptions(options, &settings, &error)) << error;
  EXPECT_EQ(settings.cacheDirectory, dir.path().string() + "\\sigspam\\");

  // Without it there is no default, and the message says what to set.
  _putenv_s("LOCALAPPDATA", "");
  EXPECT_EQ(DefaultCacheDirectory(), "");
  EXPECT_FALSE(ResolveEngineOptions(options, &settings, &error));
  EXPECT_NE(error.find("--cache-dir"), std::string::npos) << error;
  _putenv_s("LOCALAPPDATA", previous.c_str());
}

}  // namespace
}  // namespace sigspam::cli
