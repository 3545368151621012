// `sigspam scan` at mailbox scale: peak resident memory against the size
// of the mailbox, and messages per second against the same messages
// scanned as a directory, in the same run. Also the mailbox readers alone,
// side by side: the whole-file reader the scanner used before (the file
// read into memory, then split into a copy of every message) and the
// streaming reader.
//
// The mailboxes are generated in a temporary directory from the corpus,
// repeated, as an mbox writer makes them (envelope lines, ">From "
// quoting), and deleted at the end. The engine runs with `definitions`
// random definitions from a generated cache file (--offline).
//
// Run: build/bench/mbox_scan_bench [mailbox MB (default 1024)] [definitions (default 100000)]
// Targets: peak RSS on the mailbox <= peak RSS on one message + 64 MB, at
// -j1 and at the default jobs; messages/s within 10 % of the directory's;
// the message count exactly the number written.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "input_stream.h"
#include "mailbox_reader.h"
#include "process_memory.h"
#include "storage/cache_file.h"
#include "support/today.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The corpus messages of one kind in name order, without their leading
// envelope line.
std::vector<std::string> CorpusMessages(const char* kind) {
  const fs::path directory = fs::path(SIGSPAM_CORPUS_DIR) / kind;
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> messages;
  for (const fs::path& path : paths) {
    std::string text = ReadText(path);
    if (text.starts_with("From ")) text.erase(0, std::min(text.find('\n'), text.size() - 1) + 1);
    messages.push_back(std::move(text));
  }
  return messages;
}

// The previous scanner's reader, kept here as the baseline: the whole file
// in memory, then every message copied out of it.
uint64_t CountWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> messages;
  std::string* current = nullptr;
  bool previousEmpty = true;
  for (size_t begin = 0, next = 0; begin < text.size(); begin = next) {
    const size_t newline = text.find('\n', begin);
    next = newline == std::string::npos ? text.size() : newline + 1;
    std::string_view line(text.data() + begin, next - begin);
    const std::string_view withEnd = line;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (previousEmpty && line.starts_with("From ")) {
      current = &messages.emplace_back();
    } else if (current != nullptr) {
      const size_t first = line.find_first_not_of('>');
      const bool quoted =
          first != 0 && first != std::string_view::npos && line.substr(first).starts_with("From ");
      current->append(quoted ? withEnd.substr(1) : withEnd);
    }
    previousEmpty = line.empty();
  }
  return messages.size();
}

uint64_t CountStreaming(const std::string& path) {
  std::string error;
  const auto stream = sigspam::cli::OpenInputStream(path, &error);
  if (stream == nullptr) return 0;
  sigspam::cli::MailboxReader reader(stream.get());
  sigspam::cli::MailMessage message;
  uint64_t count = 0;
  while (reader.Next(&message)) ++count;
  return count;
}

struct Run {
  bool ok = false;
  double seconds = 0;  // wall time of the process
  long peakKb = 0;     // VmHWM, the highest sample
  uint64_t count = 0;  // messages reported
  double rate = 0;     // messages per second of the scan itself
  std::string output;
};

// Runs a program with its output in `outPath`; its peak memory sampled
// every few milliseconds while it runs. Not ru_maxrss: a process started
// with posix_spawn shares this one's memory until it execs, and Linux
// carries that high-water mark over into the child's ru_maxrss, so every
// child would seem to need at least what this driver holds (the corpus).
Run Spawn(std::vector<std::string> args, const std::string& outPath) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  const auto start = Clock::now();
  pid_t pid = -1;
  Run run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  for (;;) {
    run.peakKb = std::max(run.peakKb, sigspam::bench::PeakResidentBytes(pid) / 1024);
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || ended < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.output = ReadText(outPath);
  // The scanner exits 0 (clean) or 1 (spam found); 2 is an error.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
  return run;
}

uint64_t SummaryNumber(const std::string& output, const std::string& label) {
  const size_t at = output.rfind(label);
  return at == std::string::npos ? 0
                                 : std::strtoull(output.c_str() + at + label.size(), nullptr, 10);
}

double SummaryRate(const std::string& output) {
  const size_t at = output.rfind(" messages/s");
  if (at == std::string::npos) return 0;
  const size_t start = output.rfind(' ', at - 1);
  return std::strtod(output.c_str() + start + 1, nullptr);
}

std::string DefinitionRecords(int count, const std::string& date) {
  std::mt19937 random(12345);
  std::vector<std::string> words(20000);
  for (std::string& word : words) {
    const int length = 5 + static_cast<int>(random() % 6);
    for (int i = 0; i < length; ++i) word.push_back(static_cast<char>('a' + random() % 26));
  }
  std::string text;
  for (int id = 1; id <= count; ++id) {
    text += std::to_string(id) + ",";
    int offset = static_cast<int>(random() % 400);
    const int segments = 2 + static_cast<int>(random() % 3);
    for (int s = 0; s < segments; ++s) {
      text += std::to_string(offset) + "^@^" + words[random() % words.size()] + "~|~";
      offset += 20 + static_cast<int>(random() % 200);
    }
    text += ",1,0,0,0," + date + " 10:00:00{[]}";
  }
  return text;
}

// A corpus message as an mbox writer stores it.
std::string MboxEntry(const std::string& message) {
  std::string entry = "From sender@example.org Thu Aug 22 13:17:22 2002\n";
  for (size_t begin = 0; begin < message.size();) {
    const size_t end = std::min(message.find('\n', begin), message.size() - 1) + 1;
    const std::string_view line(message.data() + begin, end - begin);
    const size_t first = line.find_first_not_of('>');
    if (first != std::string_view::npos && line.substr(first).starts_with("From ")) entry += '>';
    entry += line;
    begin = end;
  }
  return entry + "\n";
}

void Row(const char* what, const std::string& input, const Run& run, uint64_t expected) {
  std::printf("%-34s %-22s %9.1f %10.0f %9.2f %10llu%s\n", what, input.c_str(), run.peakKb / 1024.0,
              run.rate, run.seconds, static_cast<unsigned long long>(run.count),
              !run.ok                 ? "  FAILED"
              : run.count == expected ? ""
                                      : "  COUNT WRONG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 &&
      (std::string_view(argv[1]) == "--whole" || std::string_view(argv[1]) == "--stream")) {
    const uint64_t count =
        std::string_view(argv[1]) == "--whole" ? CountWholeFile(argv[2]) : CountStreaming(argv[2]);
    std::printf("Messages:     %llu\n", static_cast<unsigned long long>(count));
    return 0;
  }
  const uint64_t mailboxMb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int definitions = argc > 2 ? std::atoi(argv[2]) : 100000;
  const std::string corpus = SIGSPAM_CORPUS_DIR;
  if (!fs::is_directory(corpus + "/spam") || !fs::is_directory(corpus + "/ham")) {
    std::fprintf(stderr, "message corpus not found beside the project (../shared/corpus)\n");
    return 1;
  }

  std::string dir = (fs::temp_directory_path() / "sigspam-mbox-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  const std::string cache = dir + "/cache/";
  fs::create_directories(cache);
  if (!sigspam::WriteCacheText(cache + "cache1.bin",
                               "1;" + DefinitionRecords(definitions, sigspam::testing::Today()))) {
    std::fprintf(stderr, "cannot write the cache file\n");
    return 1;
  }

  std::vector<std::string> entries;
  uint64_t corpusBytes = 0;
  for (const char* kind : {"spam", "ham"}) {
    for (const std::string& message : CorpusMessages(kind)) {
      entries.push_back(MboxEntry(message));
      corpusBytes += entries.back().size();
    }
  }
  const uint64_t copies = std::max<uint64_t>(1, (mailboxMb << 20) / corpusBytes);
  const uint64_t quarterCopies = std::max<uint64_t>(1, copies / 4);
  const auto writeMbox = [&](const std::string& path, uint64_t times) {
    std::ofstream out(path, std::ios::binary);
    for (uint64_t i = 0; i < times; ++i) {
      for (const std::string& entry : entries) out << entry;
    }
    return times * entries.size();
  };
  const std::string big = dir + "/big.mbox";
  const std::string quarter = dir + "/quarter.mbox";
  const uint64_t bigCount = writeMbox(big, copies);
  const uint64_t quarterCount = writeMbox(quarter, quarterCopies);
  const auto mb = [](const std::string& path) {
    return std::to_string(fs::file_size(path) >> 20) + " MB mbox";
  };

  const std::string out = dir + "/out.txt";
  const auto scan = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {SIGSPAM_SCANNER_BINARY, "scan", "--offline",
                                     "--cache-dir",          cache,  "--no-progress",
                                     "--only-spam"};
    args.insert(args.end(), extra.begin(), extra.end());
    Run run = Spawn(args, out);
    run.count = SummaryNumber(run.output, "Messages:");
    run.rate = SummaryRate(run.output);
    return run;
  };
  const auto read = [&](const char* mode, const std::string& path) {
    Run run = Spawn({"/proc/self/exe", mode, path}, out);
    run.count = SummaryNumber(run.output, "Messages:");
    run.rate = run.count / run.seconds;
    return run;
  };

  const std::string one = corpus + "/ham/00001.eml";
  std::vector<std::string> directory;
  for (uint64_t i = 0; i < copies; ++i) {
    directory.push_back(corpus + "/spam");
    directory.push_back(corpus + "/ham");
  }
  const std::string jobs = "default jobs";

  std::printf("%llu corpus messages x %llu = %llu messages; %d definitions\n\n",
              static_cast<unsigned long long>(entries.size()),
              static_cast<unsigned long long>(copies), static_cast<unsigned long long>(bigCount),
              definitions);
  std::printf("%-34s %-22s %9s %10s %9s %10s\n", "run", "input", "peak MB", "msgs/s", "wall s",
              "messages");
  const Run single = scan({one});
  Row("sigspam scan, one message", "1 file", single, 1);
  std::vector<std::string> dirArgs = directory;
  const Run dirRun = scan(dirArgs);
  Row("sigspam scan, directory", std::to_string(copies) + " x corpus dirs", dirRun, bigCount);
  const Run quarterRun = scan({quarter});
  Row("sigspam scan, mbox", mb(quarter), quarterRun, quarterCount);
  const Run bigRun = scan({big});
  Row("sigspam scan, mbox", mb(big), bigRun, bigCount);
  const Run bigRunJ1 = scan({"-j1", big});
  Row("sigspam scan -j1, mbox", mb(big), bigRunJ1, bigCount);
  std::vector<std::string> dirJ1 = {"-j1"};
  dirJ1.insert(dirJ1.end(), directory.begin(), directory.end());
  const Run dirRunJ1 = scan(dirJ1);
  Row("sigspam scan -j1, directory", std::to_string(copies) + " x corpus dirs", dirRunJ1, bigCount);

  std::printf("\n%-34s %-22s %9s %10s %9s %10s\n", "reader alone", "input", "peak MB", "msgs/s",
              "wall s", "messages");
  Row("whole-file reader (previous)", mb(quarter), read("--whole", quarter), quarterCount);
  Row("streaming reader", mb(quarter), read("--stream", quarter), quarterCount);
  if (mailboxMb <= 2048) {
    Row("whole-file reader (previous)", mb(big), read("--whole", big), bigCount);
  } else {
    std::printf("%-34s %-22s (skipped: needs about twice the mailbox in memory)\n",
                "whole-file reader (previous)", mb(big).c_str());
  }
  Row("streaming reader", mb(big), read("--stream", big), bigCount);

  const double limitMb = single.peakKb / 1024.0 + 64;
  const auto verdict = [](bool pass) { return pass ? "PASS" : "FAIL"; };
  std::printf("\ntargets\n");
  std::printf("  peak RSS, mbox, default jobs: %.1f MB <= %.1f MB (one message + 64 MB): %s\n",
              bigRun.peakKb / 1024.0, limitMb, verdict(bigRun.peakKb / 1024.0 <= limitMb));
  std::printf("  peak RSS, mbox, -j1:          %.1f MB <= %.1f MB: %s\n", bigRunJ1.peakKb / 1024.0,
              limitMb, verdict(bigRunJ1.peakKb / 1024.0 <= limitMb));
  std::printf("  msgs/s mbox / directory, default jobs: %.3f (>= 0.9): %s\n",
              bigRun.rate / dirRun.rate, verdict(bigRun.rate >= 0.9 * dirRun.rate));
  std::printf("  msgs/s mbox / directory, -j1:          %.3f (>= 0.9): %s\n",
              bigRunJ1.rate / dirRunJ1.rate, verdict(bigRunJ1.rate >= 0.9 * dirRunJ1.rate));
  std::printf("  messages counted == written (%llu): %s\n",
              static_cast<unsigned long long>(bigCount),
              verdict(bigRun.count == bigCount && bigRunJ1.count == bigCount));

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
