// The log writer: line format, file and standard output copies, the
// off switch, unwritable paths, long messages and concurrent writers.
#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_locks.h"
#include "sigspam.h"
#include "support/corpus.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

namespace sigspam {
namespace {

using sigspam::testing::ReadFileBytes;
using sigspam::testing::StdoutCapture;
using sigspam::testing::TempDir;

// ctime text: "Www Mmm dd hh:mm:ss yyyy", 24 characters.
const std::regex kLine(R"(([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}) (.*)\r\n)");

// At debug level zero, WriteLog returns 0 and writes nothing. WorkerLog with its flag set returns
// 1 because it hands the line on, but the line is then dropped, so neither stdout nor the file
// receives anything.
TEST(LogTest, NothingIsWrittenWhenTheDebugLevelIsZero) {
  TempDir dir;
  ASSERT_EQ(SetOutputDirectory(dir.prefix().c_str()), 1);
  SetDebugLevel(0);
  StdoutCapture capture;
  EXPECT_EQ(WriteLog("quiet"), 0);
  EXPECT_EQ(WorkerLog(true, "CUpdateDefinitions", "x %d", 1), 1);  // passed on, then dropped
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_EQ(ReadFileBytes(dir.File("virevi.txt")), "");
}

// The message is written as given, not used as a format string, so "%s" and "%d" appear literally.
// The stdout copy is byte-identical to the file line: timestamp, space, text, CRLF.
TEST(LogTest, LineGoesToTheFileAndStandardOutputWithPercentSignsUntouched) {
  TempDir dir;
  ASSERT_EQ(SetOutputDirectory(dir.prefix().c_str()), 1);
  SetDebugLevel(3);
  StdoutCapture capture;
  EXPECT_EQ(WriteLog("100% done %s %d"), 1);
  const std::string console = capture.Finish();
  const std::string file = ReadFileBytes(dir.File("virevi.txt"));
  EXPECT_EQ(console, file);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(file, m, kLine)) << file;
  EXPECT_EQ(m[2], "100% done %s %d");
}

// WorkerLog formats its arguments and prefixes the given name and ": ". With its first argument
// false it returns 0 and writes nothing. Each call appends to the file rather than replacing it.
TEST(LogTest, LinesAreAppendedAndWorkerLinesCarryTheName) {
  TempDir dir;
  ASSERT_EQ(SetOutputDirectory(dir.prefix().c_str()), 1);
  SetDebugLevel(1);
  StdoutCapture capture;
  WriteLog("first");
  EXPECT_EQ(WorkerLog(true, "CUpdateIPs", "Last IP record ID: %d", 42), 1);
  EXPECT_EQ(WorkerLog(false, "CUpdateIPs", "silent"), 0);
  capture.Finish();
  const std::string file = ReadFileBytes(dir.File("virevi.txt"));
  EXPECT_NE(file.find(" first\r\n"), std::string::npos);
  EXPECT_NE(file.find(" CUpdateIPs: Last IP record ID: 42\r\n"), std::string::npos);
  EXPECT_EQ(file.find("silent"), std::string::npos);
}

// When the log file cannot be opened, a notice naming the full path goes to stdout. The line
// itself is still printed there, and WriteLog still returns 1.
TEST(LogTest, MissingDirectoryCostsOnlyTheLine) {
  ASSERT_EQ(SetOutputDirectory("/nonexistent-sigspam-dir/"), 1);
  SetDebugLevel(1);
  StdoutCapture capture;
  EXPECT_EQ(WriteLog("still running"), 1);
  const std::string console = capture.Finish();
  EXPECT_NE(console.find("Can't open file /nonexistent-sigspam-dir/virevi.txt\n"),
            std::string::npos);
  EXPECT_NE(console.find(" still running\r\n"), std::string::npos);
}

// The whole line, timestamp and CRLF included, is cut to a 1024-byte buffer, so the file holds
// 1023 bytes. The cut falls inside the message and keeps the closing "\r\n".
TEST(LogTest, LongMessagesAreCutToFitTheLineBuffer) {
  TempDir dir;
  ASSERT_EQ(SetOutputDirectory(dir.prefix().c_str()), 1);
  SetDebugLevel(1);
  StdoutCapture capture;
  WriteLog(std::string(5000, 'x'));
  capture.Finish();
  const std::string file = ReadFileBytes(dir.File("virevi.txt"));
  EXPECT_EQ(file.size(), 1023u);  // 1,024 bytes with the terminator
  EXPECT_EQ(file.substr(file.size() - 3), "x\r\n");
}

// Four threads each write 50 lines of over 200 characters. The file must split into exactly 200
// lines that each match the timestamp pattern, which fails if two writes interleave.
TEST(LogTest, ConcurrentLinesStayWhole) {
  TempDir dir;
  ASSERT_EQ(SetOutputDirectory(dir.prefix().c_str()), 1);
  SetDebugLevel(1);
  // The locks must exist before the threads start and are destroyed only after every thread has
  // joined.
  CreateEngineLocks();
  StdoutCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        WorkerLog(true, "W", "thread %d line %d %s", t, i,
                  std::string(200, static_cast<char>('a' + t)).c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  capture.Finish();
  DestroyEngineLocks();
  const std::string file = ReadFileBytes(dir.File("virevi.txt"));
  size_t lines = 0;
  size_t start = 0;
  // This walks the CRLF-terminated lines. A trailing fragment without CRLF fails the assertion as
  // a torn line.
  while (start < file.size()) {
    const size_t end = file.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = file.substr(start, end + 2 - start);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    ++lines;
    start = end + 2;
  }
  EXPECT_EQ(lines, 200u);
}

}  // namespace
}  // namespace sigspam
