// End-to-end tests of the sigspam scanner: the real sigspam-server serves
// definitions learned from corpus spam, and the sigspam program runs as a
// process of its own, loading libsigspam.so as any host does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/temp_dir.h"
#include "update/server_process.h"

extern char** environ;

namespace sigspam::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "7731904458";
constexpr int kLearned = 6;
constexpr int kHam = 30;

struct ScanResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

// A message as an mbox holds it: its own envelope line first (the corpus
// files have one), body lines that look like envelopes escaped.
std::string MboxEntry(const std::string& file) {
  std::string message = StripMboxEnvelope(ReadFileBytes(file));
  std::string escaped = "From sender@example.org Thu Aug 22 13:17:22 2002\n";
  for (const std::string& line : Lines(message)) {
    if (line.starts_with("From ")) escaped += ">";
    escaped += line + "\n";
  }
  return escaped + "\n";
}

std::string Gzip(const std::string& text) {
  z_stream zlib{};
  EXPECT_EQ(deflateInit2(&zlib, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zlib, text.size()) + 64, '\0');
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zlib.avail_in = static_cast<uInt>(text.size());
  zlib.next_out = reinterpret_cast<Bytef*>(out.data());
  zlib.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zlib, Z_FINISH), Z_STREAM_END);
  out.resize(zlib.total_out);
  deflateEnd(&zlib);
  return out;
}

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SIGSPAM_REQUIRE_CORPUS();
    const std::vector<std::string> spam = CorpusFiles("spam");
    const std::vector<std::string> ham = CorpusFiles("ham");
    ASSERT_GE(spam.size(), static_cast<size_t>(kLearned));
    ASSERT_GE(ham.size(), static_cast<size_t>(kHam));
    fs::create_directories(dir_.File("learned"));
    fs::create_directories(dir_.File("ham"));
    for (int i = 0; i < kLearned; ++i) {
      learned_.push_back(dir_.File("learned/" + fs::path(spam[i]).filename().string()));
      fs::copy_file(spam[i], learned_.back());
    }
    for (int i = 0; i < kHam; ++i) {
      ham_.push_back(dir_.File("ham/" + fs::path(ham[i]).filename().string()));
      fs::copy_file(ham[i], ham_.back());
    }

    server_ = std::make_unique<ServerProcess>(SIGSPAM_SERVER_BINARY, dir_.File("server.db"));
    ASSERT_EQ(server_->Admin({"keys", "add", "tests"}, std::string(kKey) + "\n").exitCode, 0);
    const CommandResult learn =
        server_->Admin({"learn", dir_.File("learned"), "--ham", dir_.File("ham")});
    ASSERT_EQ(learn.exitCode, 0) << learn.output;
    learnOutput_ = learn.output;
    // Alike samples share their campaign's definitions: fewer definitions
    // than samples.
    const std::string stored = "definitions stored: ";
    const size_t count = learnOutput_.find(stored);
    ASSERT_NE(count, std::string::npos) << learnOutput_;
    definitions_ = std::stoi(learnOutput_.substr(count + stored.size()));
    ASSERT_GE(definitions_, 1);
    ASSERT_LE(definitions_, kLearned);
    ASSERT_EQ(server_->Admin({"ips", "add", "203.0.113.66"}).exitCode, 0);
    server_->Start();
  }

  // Runs sigspam with `args`, talking to the test's server with the
  // test's key and cache directory unless `plain`. The environment is
  // the test's own without SIGSPAM_* settings, plus `extraEnv`.
  ScanResult Run(std::vector<std::string> args, bool plain = false,
                 const std::vector<std::string>& extraEnv = {}) {
    if (!plain && !args.empty()) {
      const std::vector<std::string> service = {"--server", server_->BaseUrl(), "--key",
                                                kKey,       "--cache-dir",      dir_.File("cache")};
      args.insert(args.begin() + 1, service.begin(), service.end());
    }
    std::vector<std::string> all = {SIGSPAM_SCANNER_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("SIGSPAM_")) environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string outPath = dir_.File("scanner.out");
    const std::string errPath = dir_.File("scanner.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ScanResult result;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << all[0];
      return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
  }

  TempDir dir_;
  std::vector<std::string> learned_;
  std::vector<std::string> ham_;
  std::string learnOutput_;  // "learned definition N from FILE: ...: SIGNATURE" lines
  int definitions_ = 0;      // how many learn stored
  std::unique_ptr<ServerProcess> server_;
};

// Learned spam is caught by its definition, ham passes, and the summary
// counts both; the cache files land in the per-user default directory.
TEST_F(ScannerTest, LearnedSpamIsDetectedAndHamIsClean) {
  const std::string cacheHome = dir_.File("xdg-cache");
  const ScanResult result = Run({"scan", "--server", server_->BaseUrl(), "--key", kKey,
                                 "--no-progress", dir_.File("learned"), dir_.File("ham")},
                                /*plain=*/true, {"XDG_CACHE_HOME=" + cacheHome});
  ASSERT_EQ(result.exitCode, 1) << result.err;
  const std::set<std::string> learned(learned_.begin(), learned_.end());
  const std::set<std::string> ham(ham_.begin(), ham_.end());
  int spamLines = 0;
  int cleanLines = 0;
  for (const std::string& line : Lines(result.out)) {
    const size_t colon = line.rfind(": ");
    if (colon == std::string::npos || line.starts_with("Time")) continue;
    const std::string path = line.substr(0, colon);
    const std::string verdict = line.substr(colon + 2);
    if (learned.count(path)) {
      EXPECT_TRUE(verdict.starts_with("spam (definition ")) << line;
      ++spamLines;
    } else if (ham.count(path)) {
      EXPECT_EQ(verdict, "clean") << line;
      ++cleanLines;
    }
  }
  EXPECT_EQ(spamLines, kLearned);
  EXPECT_EQ(cleanLines, kHam);
  EXPECT_NE(result.out.find("Messages:     " + std::to_string(kLearned + kHam) + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("messages/s"), std::string::npos);
  EXPECT_TRUE(fs::exists(cacheHome + "/sigspam/cache1.bin"));
}

// An mbox file and a Maildir folder, in JSON lines: every line parses,
// the mbox's messages are numbered in order, the Maildir's tmp/ is left
// alone, and the summary adds up.
TEST_F(ScannerTest, MboxAndMaildirInJson) {
  const std::string mbox = dir_.File("mixed.mbox");
  WriteText(mbox, MboxEntry(learned_[0]) + MboxEntry(ham_[0]) + MboxEntry(learned_[1]) +
                      MboxEntry(ham_[1]));
  const std::string maildir = dir_.File("Maildir");
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir + "/" + sub);
  fs::copy_file(learned_[2], maildir + "/new/1700000000.1.host");
  fs::copy_file(ham_[2], maildir + "/cur/1700000000.2.host:2,S");
  fs::copy_file(learned_[3], maildir + "/tmp/1700000000.3.host");  // still being delivered

  const ScanResult result = Run({"scan", "--json", mbox, maildir});
  ASSERT_EQ(result.exitCode, 1) << result.err;
  std::vector<nlohmann::json> messages;
  nlohmann::json summary;
  for (const std::string& line : Lines(result.out)) {
    const nlohmann::json value = nlohmann::json::parse(line);  // throws on invalid JSON
    if (value["type"] == "message") messages.push_back(value);
    if (value["type"] == "summary") summary = value;
  }
  ASSERT_EQ(messages.size(), 6u) << result.out;
  const std::vector<std::string> expected = {"spam", "clean", "spam", "clean", "spam", "clean"};
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["verdict"], expected[i]) << messages[i].dump();
    if (expected[i] == "spam") {
      EXPECT_GT(messages[i]["definition"].get<int>(), 0);
    }
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(messages[i]["path"], mbox);
    EXPECT_EQ(messages[i]["index"], i + 1);
  }
  EXPECT_EQ(messages[4]["path"], maildir + "/new/1700000000.1.host");
  EXPECT_EQ(messages[5]["path"], maildir + "/cur/1700000000.2.host:2,S");
  EXPECT_EQ(summary["messages"], 6);
  EXPECT_EQ(summary["spam"], 3);
  EXPECT_EQ(summary["errors"], 0);
  EXPECT_TRUE(summary["update"]["updated"].get<bool>());
}

// Compressed, damaged and oversized input: each file reports every
// message it could read, and a line on standard error says what is wrong;
// the exit status is 2 where something could not be read.
TEST_F(ScannerTest, MailboxesAsTheyComeAndGo) {
  const std::string spam = MboxEntry(learned_[0]);
  const std::string ham = MboxEntry(ham_[0]);
  std::string many = spam;
  for (int i = 1; i < 40; ++i) many += MboxEntry(ham_[i % kHam]);
  std::string corrupt = Gzip(many);
  for (size_t i = corrupt.size() * 3 / 4; i < corrupt.size() * 3 / 4 + 16; ++i) corrupt[i] = '\xff';
  const std::string cut = spam + ham.substr(0, ham.size() / 2);
  // A message three times the engine's limit: its definition's text comes
  // first, so the part the engine reads is spam.
  const std::string huge =
      StripMboxEnvelope(ReadFileBytes(learned_[0])) + std::string(3 * 1024 * 1024, 'x') + "\n";
  struct Case {
    const char* name;
    std::string contents;
    int exitCode;
    std::vector<std::string> lines;  // expected on standard output, in order
    const char* error;               // expected on standard error
  };
  const std::vector<Case> cases = {
      {"compressed mailbox", Gzip(spam + ham), 1, {"#1: spam (definition ", "#2: clean"}, ""},
      {"compressed message", Gzip(ReadFileBytes(learned_[0])), 1, {": spam (definition "}, ""},
      {"corrupt compressed mailbox",
       corrupt,
       2,
       {"#1: spam (definition ", "#2: clean"},
       "corrupt gzip data at byte "},
      {"truncated mailbox", cut, 2, {"#1: spam (definition ", "#2: clean"}, "cut short"},
      {"mailbox without its first envelope line",
       StripMboxEnvelope(spam) + ham,
       2,
       {"#1: spam (definition ", "#2: clean"},
       "lost its first envelope line"},
      {"not mail", "%PDF-1.4\n\x01\x02\x03\n", 2, {}, "not mail"},
      {"message over the engine's limit",
       huge,
       1,
       {": spam (definition "},
       "classified on its first 1048575 bytes"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("input" + std::to_string(++number));
    WriteText(path, c.contents);
    const ScanResult result = Run({"scan", "--no-summary", path});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = result.out.find(path + line, at);
      EXPECT_NE(at, std::string::npos) << line << " in\n" << result.out;
    }
    if (c.lines.empty()) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
}

// Exit statuses: 0 without spam, 1 with, 2 for every kind of error, each
// with a message that names the problem.
TEST_F(ScannerTest, ExitStatuses) {
  const std::string unreachable = "http://127.0.0.1:1";
  const std::string missing = dir_.File("no-such-message.eml");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool plain;
    int exitCode;
    const char* message;  // expected on standard error
  };
  const std::vector<Case> cases = {
      {"ham only", {"scan", ham_[0], ham_[1]}, false, 0, ""},
      {"spam", {"scan", ham_[0], learned_[0]}, false, 1, ""},
      {"bad option", {"scan", "--no-such-option", ham_[0]}, false, 2, "--no-such-option"},
      {"bad server URL", {"scan", "--server", "ftp://x", ham_[0]}, true, 2, "http://"},
      {"missing file", {"scan", ham_[0], missing}, false, 2, "no-such-message.eml"},
      {"unreachable server, no cache",
       {"scan", "--server", unreachable, "--cache-dir", dir_.File("empty-cache"), ham_[0]},
       true,
       2,
       "no cached definitions"},
      {"offline, no cache",
       {"scan", "--offline", "--cache-dir", dir_.File("empty-cache"), ham_[0]},
       true,
       2,
       "no cached definitions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanResult result = Run(c.args, c.plain);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }

  if (geteuid() != 0) {  // root reads a file of mode 000 all the same
    const std::string locked = dir_.File("locked.eml");
    fs::copy_file(ham_[0], locked);
    chmod(locked.c_str(), 0);
    const ScanResult result = Run({"scan", locked});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("cannot read"), std::string::npos) << result.err;
  }
}

// Once an update has filled the cache, a scan goes on from the cache when
// the server is gone (with a warning), and --offline never asks it.
TEST_F(ScannerTest, CacheStandsInForTheServer) {
  ASSERT_EQ(Run({"update"}).exitCode, 0);
  server_->Stop();
  for (const bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "offline" : "server stopped");
    std::vector<std::string> args = {"scan",        "--server",         server_->BaseUrl(),
                                     "--cache-dir", dir_.File("cache"), learned_[0],
                                     ham_[0]};
    if (offline) args.insert(args.begin() + 1, "--offline");
    const ScanResult result = Run(args, /*plain=*/true);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(learned_[0] + ": spam (definition "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(ham_[0] + ": clean"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("warning") != std::string::npos, !offline) << result.err;
  }
}

// The other subcommands against the same server: update's counts, the
// blocked-sender lookup, stats in JSON, and normalize's text.
TEST_F(ScannerTest, ServiceCommands) {
  const ScanResult update = Run({"update"});
  ASSERT_EQ(update.exitCode, 0) << update.err;
  EXPECT_NE(update.out.find("definitions:  " + std::to_string(definitions_)), std::string::npos)
      << update.out;
  EXPECT_NE(update.out.find("blocked IPs:  1"), std::string::npos) << update.out;

  struct IpCase {
    std::string address;
    int exitCode;
    const char* text;
  };
  for (const IpCase& c : std::vector<IpCase>{{"203.0.113.66", 1, ": blocked"},
                                             {"198.51.100.1", 0, ": not blocked"},
                                             {"not-an-address", 2, "not an IPv4 address"}}) {
    SCOPED_TRACE(c.address);
    const ScanResult result = Run({"ip", "--offline", c.address});
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE((result.out + result.err).find(c.text), std::string::npos)
        << result.out << result.err;
  }

  const ScanResult stats = Run({"stats", "--offline", "--json"});
  ASSERT_EQ(stats.exitCode, 0) << stats.err;
  const nlohmann::json counts = nlohmann::json::parse(stats.out);
  EXPECT_EQ(counts["definitions"], definitions_);
  EXPECT_EQ(counts["blocked_ips"], 1);

  // normalize prints the text the matcher reads: the one the server's
  // learn cut this sample's fragments from, each at its offset.
  const ScanResult normalized = Run({"normalize", "--offline", learned_[0]});
  ASSERT_EQ(normalized.exitCode, 0) << normalized.err;
  ASSERT_TRUE(normalized.out.ends_with("\n"));
  const std::string text = normalized.out.substr(0, normalized.out.size() - 1);
  const size_t entry = learnOutput_.find(" from " + learned_[0] + ":");
  ASSERT_NE(entry, std::string::npos) << learnOutput_;
  const std::string learnLine = learnOutput_.substr(entry, learnOutput_.find('\n', entry) - entry);
  int fragments = 0;
  // Segments "offset^@^fragment~|~" after the last ": ".
  std::string signature = learnLine.substr(learnLine.rfind(": ") + 2);
  for (size_t at = 0, end; (end = signature.find("~|~", at)) != std::string::npos; at = end + 3) {
    const std::string segment = signature.substr(at, end - at);
    const size_t mark = segment.find("^@^");
    ASSERT_NE(mark, std::string::npos) << learnLine;
    const size_t offset = std::stoul(segment.substr(0, mark));
    const std::string fragment = segment.substr(mark + 3);
    EXPECT_EQ(text.compare(offset, fragment.size(), fragment), 0)
        << fragment << " at " << offset << " in " << text;
    ++fragments;
  }
  EXPECT_GE(fragments, 2) << learnLine;

  const ScanResult version = Run({"version"}, /*plain=*/true);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("engine libsigspam 1.51"), std::string::npos) << version.out;
}

}  // namespace
}  // namespace sigspam::testing
