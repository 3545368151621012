// MIME decomposition over the whole message corpus, the engine's own
// decomposer side by side with GMime in the same run, and IsSpamByMime end
// to end with definitions loaded, on one and on several threads. Prints
// tables.
//
// The definitions are drawn from the corpus spam itself (fragments of the
// normalised spam texts at their own offsets), as in classification_bench.
//
// Run: build/bench/mime_bench [definitions] [passes] [cache directory]
//
// With a cache directory it also writes the definitions there as
// "cache1.bin", so that the scanner can classify with the same ones:
//   build/tools/sigspam scan -j1 --offline --cache-dir <dir> ../shared/corpus
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/message_decomposition.h"
#include "analysis/mime/mime_parser.h"
#include "analysis/normalizer.h"
#include "corpus_definitions.h"
#include "definitions/definition_store.h"
#include "engine/classification.h"
#include "reference/gmime_reference.h"
#include "sigspam.h"
#include "update/cache_writers.h"

namespace sigspam {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using bench::CorpusMessage;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Timing {
  double total = 1e9;              // best pass, seconds
  std::vector<double> perMessage;  // best of the passes, seconds
};

template <typename Work>
Timing TimeEach(const std::vector<CorpusMessage>& messages, int passes, Work work) {
  Timing timing;
  timing.perMessage.assign(messages.size(), 1e9);
  for (int pass = 0; pass < passes; ++pass) {
    double total = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
      const Clock::time_point start = Clock::now();
      work(messages[i].text);
      const double s = Seconds(Clock::now() - start);
      total += s;
      timing.perMessage[i] = std::min(timing.perMessage[i], s);
    }
    timing.total = std::min(timing.total, total);
  }
  return timing;
}

// Messages per second of `threads` threads, each running `work` over the
// whole corpus at once (best of the passes).
template <typename Work>
double Throughput(const std::vector<CorpusMessage>& messages, int passes, int threads, Work work) {
  double best = 1e9;
  for (int pass = 0; pass < passes; ++pass) {
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    const Clock::time_point start = Clock::now();
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < threads) {
        }
        for (const CorpusMessage& m : messages) work(m.text);
      });
    }
    for (std::thread& thread : pool) thread.join();
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return static_cast<double>(messages.size()) * threads / best;
}

void ClassifyFields(const MessageFields& fields) {
  int isSpam = 0;
  int id = 0;
  ClassifyMessage(fields.body.c_str(), fields.to.c_str(), fields.cc.c_str(), fields.from.c_str(),
                  fields.replyTo.c_str(), &isSpam, &id);
}

}  // namespace
}  // namespace sigspam

int main(int argc, char** argv) {
  using namespace sigspam;
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::vector<CorpusMessage> messages = bench::LoadCorpusMessages();
  if (messages.empty()) {
    std::printf("message corpus not found beside the project (../shared/corpus)\n");
    return 1;
  }
  size_t bytes = 0;
  for (const CorpusMessage& m : messages) bytes += m.text.size();
  const double mb = static_cast<double>(bytes) / 1e6;

  // Decomposition alone, both parsers in the same run.
  const Timing ours = TimeEach(messages, passes, [](const std::string& text) {
    const ParsedMime parsed = ParseMimeMessage(text);
    asm volatile("" : : "r"(&parsed) : "memory");
  });
  const Timing gmimeParser =
      TimeEach(messages, passes, [](const std::string& text) { ConstructMessageWithGMime(text); });
  const Timing gmimeAdapter = TimeEach(messages, passes, [](const std::string& text) {
    const ParsedMime parsed = ParseMimeMessageWithGMime(text);
    asm volatile("" : : "r"(&parsed) : "memory");
  });
  const Timing oursFields = TimeEach(messages, passes, [](const std::string& text) {
    MessageFields fields;
    ProcessString(text, &fields);
  });
  const Timing gmimeFields = TimeEach(messages, passes, [](const std::string& text) {
    MessageFields fields;
    ProcessString(text, &fields, ParseMimeMessageWithGMime);
  });

  std::printf("MIME decomposition over the corpus (%zu messages, %.1f MB), best of %d passes\n\n",
              messages.size(), mb, passes);
  std::printf("| decomposer | total | MB/s | median per message | vs ours |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  const auto row = [&](const char* name, const Timing& t) {
    std::printf("| %s | %.3f s | %.0f | %.1f us | %.1fx slower |\n", name, t.total, mb / t.total,
                Median(t.perMessage) * 1e6, t.total / ours.total);
  };
  row("ours: ParseMimeMessage", ours);
  row("GMime parser alone (construct_message)", gmimeParser);
  row("GMime adapter (same record)", gmimeAdapter);
  row("ours + header searches (ProcessString)", oursFields);
  row("GMime + header searches (ProcessString)", gmimeFields);

  const int loaded = bench::LoadCorpusDefinitions(messages, wanted);
  if (argc > 3 && RenewDefinitionCacheFile(std::string(argv[3]) + "/cache1.bin") != 1) {
    std::printf("could not write %s/cache1.bin\n", argv[3]);
  }
  const double oneThread = Throughput(messages, passes, 1, [](const std::string& text) {
    int id = 0;
    IsSpamByMime(text.c_str(), &id);
  });
  std::printf("\nIsSpamByMime end to end, %d definitions, %u hardware threads\n\n", loaded,
              std::thread::hardware_concurrency());
  std::printf("| decomposition | threads | messages/s | vs one thread |\n|---|---:|---:|---:|\n");
  std::printf("| ours | 1 | %.0f | 1.00x |\n", oneThread);
  for (int threads : {2, 4}) {
    const double rate = Throughput(messages, passes, threads, [](const std::string& text) {
      int id = 0;
      IsSpamByMime(text.c_str(), &id);
    });
    std::printf("| ours | %d | %.0f | %.2fx |\n", threads, rate, rate / oneThread);
  }
  const auto gmimeClassify = [](const std::string& text) {
    MessageFields fields;
    if (ProcessString(text, &fields, ParseMimeMessageWithGMime)) ClassifyFields(fields);
  };
  const double gmimeOne = Throughput(messages, passes, 1, gmimeClassify);
  std::printf("| GMime | 1 | %.0f | 1.00x |\n", gmimeOne);
  const double gmimeTwo = Throughput(messages, passes, 2, gmimeClassify);
  std::printf("| GMime | 2 | %.0f | %.2fx |\n", gmimeTwo, gmimeTwo / gmimeOne);
  return 0;
}
