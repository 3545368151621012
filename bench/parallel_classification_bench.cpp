// Classifications side by side: IsSpamByMime over the whole message corpus
// with 100,000 definitions (drawn from the corpus spam,
// corpus_definitions.h), on 1, 2 and 4 host threads at once, with the
// engine's locks in use as after a threaded start. Each thread classifies
// the whole corpus, starting at its own place in it; messages/s counts the
// messages of all threads over the wall time. Every verdict and definition
// ID is checked against the one-thread answer.
//
// Beside it, in the same run, `sigspam scan -j1` over the same corpus with
// the same definitions (from a cache file, --offline): the scanner's own
// messages/s.
//
// The machine may be shared: the thread counts take turns, round after
// round, and the table gives each figure's best and its spread. Beside the
// wall-clock rate it gives the processor time the threads got: messages per
// processor-second (the same at every thread count when no thread wastes
// work on another) and the parallelism reached (processor time over wall
// time: above 1 only when the threads truly ran at once; a machine busy
// with other work caps it).
//
// Run: build/bench/parallel_classification_bench [definitions (100000)] [rounds (5)]
// Targets: 2 threads >= 1.8 x one thread; 4 threads no slower than 2 (on a
// machine with 2 cores).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_locks.h"
#include "corpus_definitions.h"
#include "definitions/definition_store.h"
#include "engine/classification.h"
#include "storage/cache_file.h"
#include "support/today.h"

extern char** environ;

namespace sigspam {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Answer {
  int verdict = -1;
  int id = -1;
  bool operator==(const Answer&) const = default;
};

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Sample {
  double rate = 0;         // messages per wall-clock second, all threads
  double cpuRate = 0;      // messages per processor-second
  double parallelism = 0;  // processor seconds over wall seconds
};

// `threads` threads classifying the corpus at once; counts answers that
// differ from `expected` in *mismatches.
Sample ClassifyOnThreads(const std::vector<bench::CorpusMessage>& messages,
                         const std::vector<Answer>& expected, int threads,
                         std::atomic<int>* mismatches) {
  const size_t count = messages.size();
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> cpuSeconds(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      const double cpuStart = ThreadCpuSeconds();
      const size_t first = count * static_cast<size_t>(t) / static_cast<size_t>(threads);
      for (size_t n = 0; n < count; ++n) {
        const size_t i = (first + n) % count;
        Answer answer;
        answer.id = 0;
        answer.verdict = ClassifyMimeMessage(messages[i].text.c_str(), &answer.id);
        if (!(answer == expected[i])) mismatches->fetch_add(1);
      }
      cpuSeconds[static_cast<size_t>(t)] = ThreadCpuSeconds() - cpuStart;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = 0;
  for (double s : cpuSeconds) cpu += s;
  const double total = static_cast<double>(count) * threads;
  return Sample{total / seconds, total / cpu, cpu / seconds};
}

// The definitions of the process-wide store as cache-file records.
std::string StoreAsCacheText() {
  const std::string date = testing::Today() + " 10:00:00";
  std::string text = "1;";
  ForEachDefinition([&](const DefinitionRecord& record) {
    text += std::to_string(record.id) + ",";
    text.append(record.signature);
    text += ",0,0,0,0," + date + "{[]}";
  });
  return text;
}

// `sigspam scan -j1` over the corpus; the scanner's own messages/s, or 0
// if it failed. *messages receives the count it reports.
double ScanOnce(const std::string& cacheDir, const std::string& outPath, unsigned long* messages) {
  const std::string corpus = SIGSPAM_CORPUS_DIR;
  std::vector<std::string> args = {
      SIGSPAM_SCANNER_BINARY, "scan",        "--offline", "--cache-dir",    cacheDir,
      "--no-progress",        "--only-spam", "-j1",       corpus + "/spam", corpus + "/ham"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return 0;
  const std::string output = bench::ReadWholeFile(outPath);
  const size_t counted = output.rfind("Messages:");
  *messages =
      counted == std::string::npos ? 0 : std::strtoul(output.c_str() + counted + 9, nullptr, 10);
  const size_t at = output.rfind(" messages/s");
  if (at == std::string::npos) return 0;
  return std::strtod(output.c_str() + output.rfind(' ', at - 1) + 1, nullptr);
}

struct Figures {
  std::vector<double> rates;
  std::vector<double> cpuRates;
  std::vector<double> parallelism;
  void Add(const Sample& sample) {
    rates.push_back(sample.rate);
    cpuRates.push_back(sample.cpuRate);
    parallelism.push_back(sample.parallelism);
  }
  double Best() const { return *std::max_element(rates.begin(), rates.end()); }
  double Worst() const { return *std::min_element(rates.begin(), rates.end()); }
  double BestCpuRate() const { return *std::max_element(cpuRates.begin(), cpuRates.end()); }
  double MostParallel() const { return *std::max_element(parallelism.begin(), parallelism.end()); }
};

}  // namespace
}  // namespace sigspam

int main(int argc, char** argv) {
  using namespace sigspam;
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::vector<bench::CorpusMessage> messages = bench::LoadCorpusMessages();
  if (messages.empty()) {
    std::fprintf(stderr, "message corpus not found beside the project (../shared/corpus)\n");
    return 1;
  }
  const int loaded = bench::LoadCorpusDefinitions(messages, wanted);
  std::vector<Answer> expected(messages.size());
  int spam = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    expected[i].id = 0;
    expected[i].verdict = ClassifyMimeMessage(messages[i].text.c_str(), &expected[i].id);
    spam += expected[i].verdict != 0;
  }
  // The scanner reads the same definitions from its cache file.
  const fs::path dir =
      fs::temp_directory_path() / ("sigspam-parallel-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "cache");
  const std::string cacheDir = (dir / "cache").string() + "/";
  if (!WriteCacheText(cacheDir + "cache1.bin", StoreAsCacheText())) {
    std::fprintf(stderr, "cannot write the cache file\n");
    return 1;
  }
  const int threadCounts[] = {1, 2, 4};
  std::map<int, Figures> byThreads;
  Figures unlocked;  // 2 threads with the locks not in use: what the locks cost
  Figures scan;
  std::atomic<int> mismatches{0};
  unsigned long scanned = 0;
  for (int round = 0; round < rounds; ++round) {
    CreateEngineLocks();
    for (int threads : threadCounts) {
      byThreads[threads].Add(ClassifyOnThreads(messages, expected, threads, &mismatches));
    }
    DestroyEngineLocks();
    unlocked.Add(ClassifyOnThreads(messages, expected, 2, &mismatches));
    scan.rates.push_back(ScanOnce(cacheDir, (dir / "scan.out").string(), &scanned));
  }
  fs::remove_all(dir);

  std::printf(
      "IsSpamByMime over the corpus (%zu messages, %d spam verdicts), %d definitions, "
      "%d rounds, %u hardware threads\n\n",
      messages.size(), spam, loaded, rounds, std::thread::hardware_concurrency());
  std::printf(
      "| run | best messages/s | spread (worst to best) | best vs 1 thread | best messages "
      "per processor-second | most parallelism reached |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  const double one = byThreads[1].Best();
  for (int threads : threadCounts) {
    const Figures& f = byThreads[threads];
    std::printf("| IsSpamByMime, %d thread%s | %.0f | %.0f to %.0f | %.2fx | %.0f | %.2f |\n",
                threads, threads == 1 ? "" : "s", f.Best(), f.Worst(), f.Best(), f.Best() / one,
                f.BestCpuRate(), f.MostParallel());
  }
  std::printf(
      "| IsSpamByMime, 2 threads, locks not in use | %.0f | %.0f to %.0f | %.2fx | %.0f | "
      "%.2f |\n",
      unlocked.Best(), unlocked.Worst(), unlocked.Best(), unlocked.Best() / one,
      unlocked.BestCpuRate(), unlocked.MostParallel());
  std::printf("| sigspam scan -j1 (%lu messages) | %.0f | %.0f to %.0f | %.2fx | | |\n", scanned,
              scan.Best(), scan.Worst(), scan.Best(), scan.Best() / one);
  std::printf(
      "\n2 threads / 1 thread: %.2fx (target >= 1.8); 4 threads / 2 threads: %.2fx "
      "(target >= 1.0 on 2 cores)\n",
      byThreads[2].Best() / one, byThreads[4].Best() / byThreads[2].Best());
  if (mismatches.load() != 0) {
    std::printf("ANSWERS DIFFER from one thread's: %d\n", mismatches.load());
    return 1;
  }
  if (scan.Worst() == 0) {
    std::printf("THE SCANNER FAILED in some round\n");
    return 1;
  }
  return 0;
}
