// The Windows side of the platform layer, run as a Windows program (under
// Wine in CI): the calls the engine makes of the system, with the results
// the Linux side gives for the same input.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/executable_path.h"
#include "platform/file_replace.h"
#include "platform/ipv4_address.h"
#include "platform/socket_io.h"
#include "platform/sockets.h"
#include "platform/stop_signal.h"
#include "platform/system_proxy.h"

namespace sigspam {
namespace {

TEST(WindowsClockTest, TickCounterAdvancesWithSleep) {
  const uint32_t start = TickCountMs();
  SleepMs(100);
  // Unsigned subtraction keeps the elapsed time right even when the 32-bit counter wraps between
  // the reads: start 0xFFFFFFF0 and end 0x00000054 give 100.
  const uint32_t elapsed = TickCountMs() - start;
  // The tick count moves in steps of the system timer (up to about 16 ms).
  EXPECT_GE(elapsed, 60u);
  // The upper bound catches a counter in the wrong unit, or a subtraction that went below zero and
  // wrapped.
  EXPECT_LT(elapsed, 10000u);
}

TEST(WindowsExecutablePathTest, DirectoryEndsWithBackslashAndHoldsTheExecutable) {
  const std::string dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  // rfind at position 0 is a prefix check: the full path must start with the directory, so the
  // directory is the executable's own.
  EXPECT_EQ(ExecutablePath().rfind(dir, 0), 0u);
  // The test program's own name must appear, so the path names this executable and not another
  // module.
  EXPECT_NE(ExecutablePath().find("platform_windows_test"), std::string::npos);
}

TEST(WindowsIpv4Test, ReadsAddressesAsTheSocketsLibraryDoes) {
  const struct {
    const char* text;
    uint32_t hostOrder;  // kNoIpv4Address when refused
  } cases[] = {
      {"192.0.2.1", 0xC0000201u},        {"10.1", 0x0A000001u},
      {"0x7f.1", 0x7F000001u},           {"1.2.3.256", kNoIpv4Address},
      {"relay.example", kNoIpv4Address}, {"255.255.255.255", kNoIpv4Address},
  };
  for (const auto& c : cases) {
    const uint32_t value = ParseDottedIpv4(c.text);
    // ParseDottedIpv4 gives network byte order, so a parsed value is turned into host order with
    // ntohl before the comparison, while kNoIpv4Address is compared unchanged; "10.1" follows the
    // sockets library's rule that the last part fills the remaining bytes, giving 0x0A000001.
    EXPECT_EQ(value == kNoIpv4Address ? value : ntohl(value), c.hostOrder) << c.text;
  }
}

// The same tables as the Linux charset test: the two systems must agree.
TEST(WindowsCharsetTest, ConvertsToWindows1252OnlyWhenEveryCharacterMaps) {
  const struct {
    std::string text;
    const char* charset;
    bool ok;
    std::string out;
  } cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC", "utf-8", true, "caf\xE9 \x80"},
      {"caf\xC3\xA9", "UTF8", true, "caf\xE9"},
      {"caf\xE9", "ISO-8859-1", true, "caf\xE9"},
      {"caf\xE9", "iso_8859-1", true, "caf\xE9"},
      {"\xA4", "iso-8859-15", true, "\x80"},  // the euro sign
      {"\xF0\xEE", "koi8-r", false, ""},      // Cyrillic: no Windows-1252 form
      {"caf\xE9", "us-ascii", false, ""},     // 8-bit byte in ASCII
      {"\xE6\x97\xA5", "utf-8", false, ""},   // no Windows-1252 form
      {"\xC3", "utf-8", false, ""},           // cut short
      {"plain", "x-no-such-charset", false, ""},
      {"", "utf-8", true, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(ConvertToWindows1252(c.text, c.charset, &out), c.ok) << c.charset << " " << c.text;
    // out is compared only on success; after a refusal its contents are not checked.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.charset;
    }
  }
}

// Every case must convert to UTF-8, with bad bytes written as '?' and counted, so the first case,
// one stray byte and one cut-short sequence, gives "a?b?" and 2.
TEST(WindowsCharsetTest, ReplacingConversionMarksEachBadByte) {
  const struct {
    std::string text;
    const char* charset;
    const char* out;
    size_t invalid;
  } cases[] = {
      {"a\xFF"
       "b\xC3",
       "utf-8", "a?b?", 2},  // a byte no character starts with; one cut short
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9", 0},
      {"\xF0\xEE", "koi8-r", "\xD0\x9F\xD0\x9D", 0},
      {"\xA4\xA2", "euc-jp", "\xE3\x81\x82", 0},
  };
  for (const auto& c : cases) {
    std::string out;
    // Preset to 99 so a call that leaves the count untouched cannot pass the cases expecting 0.
    size_t invalid = 99;
    ASSERT_TRUE(ConvertCharsetReplacing(c.text, c.charset, "UTF-8", &out, &invalid)) << c.charset;
    EXPECT_EQ(out, c.out) << c.charset;
    EXPECT_EQ(invalid, c.invalid) << c.charset;
  }
  std::string out;
  size_t invalid = 0;
  // An unknown charset is refused outright, not converted with replacements.
  EXPECT_FALSE(ConvertCharsetReplacing("x", "x-no-such-charset", "UTF-8", &out, &invalid));
}

// Wine answers the Internet settings query from the http_proxy variable of
// its environment; the test runs once without it and once with it (see
// CMakeLists.txt), and SIGSPAM_EXPECTED_PROXY says what to expect.
TEST(WindowsSystemProxyTest, ReadsTheDefaultConnectionsProxy) {
  const char* expected = std::getenv("SIGSPAM_EXPECTED_PROXY");
  // Both start as values the call must overwrite, so a call that leaves them alone fails either
  // branch.
  std::string text = "stale";
  int errorCode = -1;
  const SystemProxyResult result = ReadSystemProxy(&text, &errorCode);
  EXPECT_EQ(errorCode, 0);
  // An unset variable and an empty one both mean that no proxy is expected.
  if (expected == nullptr || *expected == '\0') {
    EXPECT_EQ(result, SystemProxyResult::kNone);
    EXPECT_EQ(text, "");
  } else {
    EXPECT_EQ(result, SystemProxyResult::kFound);
    EXPECT_EQ(text, expected);
  }
}

// Each test gets a new directory under the system's temporary directory, removed again afterwards;
// Read and FileCount let the tests inspect what ReplaceFileContents left there.
class WindowsFileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    // The process id keeps concurrent runs apart, and the trailing backslash lets file names be
    // appended directly.
    dir_ = std::string(temp) + "sigspam-replace-" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
  }
  void TearDown() override {
    WIN32_FIND_DATAA found;
    // Deletes every entry found, then the directory; DeleteFileA fails on "." and ".." and on any
    // subdirectory, and RemoveDirectoryA fails while such a subdirectory remains, so a test that
    // makes one must remove it itself.
    HANDLE search = FindFirstFileA((dir_ + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileA((dir_ + found.cFileName).c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(dir_.c_str());
  }
  static std::string Read(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    // A marker that no written content equals, so a missing file never compares equal to an empty
    // one.
    if (file == nullptr) return "<missing>";
    // Binary mode and appending by count keep NUL bytes and "\r\n" unchanged.
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
  }
  int FileCount() const {
    int count = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir_ + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
      // Only files count: ".", ".." and directories a test made are skipped, so 0 means no file
      // was left.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
  }
  std::string dir_;
};

TEST_F(WindowsFileReplaceTest, CreatesThenReplacesLeavingNoTemporaryFile) {
  const std::string path = dir_ + "cache1.bin";
  // Holds a NUL and "\r\n", so a text-mode write or a copy that stops at NUL would change the
  // bytes on disk.
  const uint8_t first[] = {'o', 'l', 'd', '\0', '\r', '\n'};
  ASSERT_EQ(ReplaceFileContents(path, first, sizeof first), FileReplaceResult::kReplaced);
  // Built with an explicit length, since the NUL would end a C-string comparison.
  EXPECT_EQ(Read(path), std::string(reinterpret_cast<const char*>(first), sizeof first));
  const uint8_t second[] = {'n', 'e', 'w'};
  ASSERT_EQ(ReplaceFileContents(path, second, sizeof second), FileReplaceResult::kReplaced);
  EXPECT_EQ(Read(path), "new");
  // Exactly one file after two replacements: no temporary file is left beside the target.
  EXPECT_EQ(FileCount(), 1);
}

TEST_F(WindowsFileReplaceTest, MissingDirectoryFailsWithoutAFile) {
  const std::string path = dir_ + "no-such-dir\\cache1.bin";
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(ReplaceFileContents(path, bytes, sizeof bytes), FileReplaceResult::kCannotCreate);
  // The test directory stays empty, so the failed create leaves nothing behind.
  EXPECT_EQ(FileCount(), 0);
}

TEST_F(WindowsFileReplaceTest, ADirectoryInTheWayIsNotReplaced) {
  const std::string path = dir_ + "taken";
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
  const uint8_t bytes[] = {1, 2, 3};
  // A directory at the target path is a replace failure, not a create failure, and no temporary
  // file remains.
  EXPECT_EQ(ReplaceFileContents(path, bytes, sizeof bytes), FileReplaceResult::kCannotReplace);
  EXPECT_EQ(FileCount(), 0);
  // Removed here because TearDown deletes only files and could not remove the directory otherwise.
  RemoveDirectoryA(path.c_str());
}

// A listening socket on 127.0.0.1 with a port the system picks.
class LoopbackListener {
 public:
  // address{} leaves the port at 0, so bind lets the system pick one, and getsockname reads the
  // chosen port back into address.
  LoopbackListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // Any failing step closes the socket and leaves socket_ invalid, which ok() reports; address_
    // is set only when every step succeeds.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket_, 4) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
      return;
    }
    address_ = address;
  }
  ~LoopbackListener() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  bool ok() const { return socket_ != INVALID_SOCKET; }
  const sockaddr_in& address() const { return address_; }
  // Blocks until a client is queued; the peer's address is not wanted.
  SOCKET Accept() { return accept(socket_, nullptr, nullptr); }
  // Closes the listener, so that its port refuses connections.
  void Close() {
    closesocket(socket_);
    // Marked invalid so the destructor does not close the socket a second time.
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  sockaddr_in address_{};
};

class WindowsSocketTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the library is started before LoopbackListener creates its
  // socket.
  void SetUp() override { ASSERT_EQ(StartSocketLibrary(), 0); }
};

TEST_F(WindowsSocketTest, ConnectsSendsAndReceivesWithTheWaits) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  StopSignal stop;
  const SocketHandle client = OpenTcpSocket();
  ASSERT_NE(client, kNoSocket);
  // The listen backlog completes the connection before Accept is called.
  ASSERT_EQ(ConnectWithin(client, listener.address(), 5000, stop), WaitResult::kReady);
  const SOCKET server = listener.Accept();
  ASSERT_NE(server, INVALID_SOCKET);

  // Nothing to read yet: the wait runs to its time-out.
  EXPECT_EQ(WaitReadable(client, 50, stop), WaitResult::kTimedOut);

  // 18 is the length of the request text.
  ASSERT_TRUE(SendAll(client, "GET / HTTP/1.0\r\n\r\n", 18));
  // Ends the client's sending, so the server's side sees the end of the stream after the request.
  EXPECT_TRUE(ShutdownSending(client));
  char request[64] = {};
  int got = 0;
  // recv may deliver the request in pieces; the size minus one keeps the buffer's last zero byte,
  // so it stays a C string for EXPECT_STREQ.
  while (got < 18) {
    const int n = recv(server, request + got, sizeof request - 1 - got, 0);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_STREQ(request, "GET / HTTP/1.0\r\n\r\n");

  send(server, "reply", 5, 0);
  // Ending the server's sending makes the client's final ReceiveSome return 0, which ends the loop
  // below.
  shutdown(server, SD_SEND);
  std::string reply;
  for (;;) {
    // The end of the stream also counts as readable, so the wait before the last, zero-length
    // receive still returns kReady.
    ASSERT_EQ(WaitReadable(client, 5000, stop), WaitResult::kReady);
    char buffer[16];
    const long n = ReceiveSome(client, buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(reply, "reply");
  closesocket(server);
  EXPECT_TRUE(CloseSocket(client));
}

TEST_F(WindowsSocketTest, RefusedConnectionIsAnError) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  // Copied before Close, so the connection goes to a port that now refuses.
  const sockaddr_in address = listener.address();
  listener.Close();
  StopSignal stop;
  const SocketHandle client = OpenTcpSocket();
  ASSERT_NE(client, kNoSocket);
  // The refusal shows as kError, not as kTimedOut after the 5 s.
  EXPECT_EQ(ConnectWithin(client, address, 5000, stop), WaitResult::kError);
  CloseSocket(client);
}

TEST_F(WindowsSocketTest, StopSignalEndsAWaitAtOnce) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  StopSignal stop;
  const SocketHandle client = OpenTcpSocket();
  ASSERT_EQ(ConnectWithin(client, listener.address(), 5000, stop), WaitResult::kReady);
  const SOCKET server = listener.Accept();
  // stop is captured by reference, so the thread must be joined before stop leaves scope.
  std::thread raiser([&stop] {
    Sleep(50);
    stop.Raise();
  });
  // The time-out is far longer than the test's: only the stop ends it.
  EXPECT_EQ(WaitReadable(client, 600000, stop), WaitResult::kStopped);
  raiser.join();
  // The wait does not undo Raise: a later ConnectWithin with the same signal also returns
  // kStopped.
  EXPECT_EQ(ConnectWithin(client, listener.address(), 5000, stop), WaitResult::kStopped);
  closesocket(server);
  CloseSocket(client);
}

}  // namespace
}  // namespace sigspam
