// Loads realistic definitions into the process-wide store through
// AddDefinition and prints the load curve, the resident memory per
// definition, and the matcher's cost per message at each size, with the
// literal reference beside it at the sizes it can reach in reasonable time.
//
//   build/bench/definitions_load_bench [total=200000] [literal=10000]
//
// Definitions: 3 to 8 segments, fragments of 4 to 30 bytes drawn in order
// from roughly normalised corpus messages at their true offsets (up to
// 5,000). Messages: the same kind of text, spam and ham. "RSS B/def" is the
// growth of the resident set per definition; "index B/def" the part of it
// the keyword index, links, anchor lists and signature filter account for.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "process_memory.h"
#include "reference/definition_reference.h"
#include "reference/definition_workload.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Sample {
  std::string signature;
  double issuedAt;
};

struct MatchFigures {
  double meanMicros = 0;
  double maxMicros = 0;
  int hits = 0;
};

template <typename MatchFn>
MatchFigures TimeMatches(const std::vector<std::string>& messages, MatchFn match) {
  MatchFigures figures;
  double total = 0;
  for (const std::string& message : messages) {
    const auto start = Clock::now();
    if (match(message)) ++figures.hits;
    const double micros = Seconds(Clock::now() - start) * 1e6;
    total += micros;
    figures.maxMicros = std::max(figures.maxMicros, micros);
  }
  figures.meanMicros = total / static_cast<double>(messages.size());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  const size_t literalLimit = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;

  std::vector<std::string> texts =
      sigspam::reference::LoadNormalizedCorpus(SIGSPAM_CORPUS_DIR, "spam", 100000, 400);
  const std::vector<std::string> ham =
      sigspam::reference::LoadNormalizedCorpus(SIGSPAM_CORPUS_DIR, "ham", 100000, 400);
  if (texts.empty()) {
    std::fprintf(stderr, "corpus not found at %s\n", SIGSPAM_CORPUS_DIR);
    return 1;
  }
  const size_t spamTexts = texts.size();
  texts.insert(texts.end(), ham.begin(), ham.end());

  // Messages to classify: every 4th spam and ham text, cut to 20 KB.
  std::vector<std::string> messages;
  for (size_t i = 0; i < texts.size(); i += 4) messages.push_back(texts[i].substr(0, 20480));

  const double now = static_cast<double>(std::time(nullptr));
  sigspam::reference::SignatureGenerator generator(&texts, 42);
  std::vector<Sample> samples(total);
  for (Sample& sample : samples) {
    sample.signature = sigspam::reference::FormatSignature(generator.Realistic());
    sample.issuedAt = now - generator.Uniform(0, 29 * 86400);
  }
  size_t signatureBytes = 0;
  for (const Sample& sample : samples) signatureBytes += sample.signature.size();

  std::printf("corpus texts: %zu spam + %zu ham; %zu messages to classify (mean %zu bytes)\n",
              spamTexts, ham.size(), messages.size(), [&] {
                size_t bytes = 0;
                for (const auto& m : messages) bytes += m.size();
                return bytes / messages.size();
              }());
  std::printf("definitions: %zu, mean signature %.1f bytes\n\n", total,
              static_cast<double>(signatureBytes) / static_cast<double>(total));

  std::vector<size_t> checkpoints;
  for (size_t point : {size_t{10000}, size_t{50000}, size_t{200000}}) {
    if (point < total) checkpoints.push_back(point);
  }
  checkpoints.push_back(total);

  std::printf("%-9s %-10s %-10s %-9s %-10s %-11s %-11s %-12s %-12s %-6s\n", "defs", "load s",
              "defs/s", "keywords", "links/def", "RSS B/def", "index B/def", "match mean",
              "match max", "hits");
  const long rssBefore = sigspam::bench::ResidentBytes();
  Clock::duration loadTime{};
  size_t loaded = 0;
  for (size_t checkpoint : checkpoints) {
    const auto start = Clock::now();
    for (; loaded < checkpoint; ++loaded) {
      sigspam::AddDefinition(samples[loaded].issuedAt, static_cast<int>(loaded + 1),
                             samples[loaded].signature, 0, 0, "2024-01-05");
    }
    loadTime += Clock::now() - start;
    const long rss = sigspam::bench::ResidentBytes() - rssBefore;
    sigspam::DefinitionStore& store = sigspam::Definitions();
    size_t links = 0;
    store.ForEach(
        [&](const sigspam::DefinitionRecord& r) { links += store.LinkedKeywords(r).size(); });
    const MatchFigures figures = TimeMatches(messages, [&](const std::string& message) {
      std::string result;
      int id = 0;
      return sigspam::MatchDefinitions(message, 5, &result, &id);
    });
    std::printf("%-9zu %-10.3f %-10.0f %-9zu %-10.1f %-11.0f %-11.0f %-9.1f us %-9.1f us %-6d\n",
                loaded, Seconds(loadTime), static_cast<double>(loaded) / Seconds(loadTime),
                store.keywords().size(), static_cast<double>(links) / static_cast<double>(loaded),
                static_cast<double>(rss) / static_cast<double>(loaded),
                static_cast<double>(store.IndexMemoryBytes()) / static_cast<double>(loaded),
                figures.meanMicros, figures.maxMicros, figures.hits);
    std::fflush(stdout);
  }

  // The literal reference at the sizes it reaches, for comparison.
  std::printf(
      "\nliteral reference (one search per keyword / per stored signature, "
      "walk of every definition per message)\n");
  std::printf("%-9s %-10s %-10s %-9s %-12s %-12s %-6s\n", "defs", "load s", "defs/s", "keywords",
              "match mean", "match max", "hits");
  sigspam::reference::LiteralDefinitionStore literal;
  const int64_t nowSeconds = static_cast<int64_t>(now);
  const auto start = Clock::now();
  size_t literalLoaded = 0;
  for (size_t checkpoint : {size_t{10000}, size_t{50000}, size_t{200000}}) {
    if (checkpoint > literalLimit || checkpoint > total) break;
    for (; literalLoaded < checkpoint; ++literalLoaded) {
      literal.Add(samples[literalLoaded].issuedAt, static_cast<int>(literalLoaded + 1),
                  samples[literalLoaded].signature, 0, 0, "2024-01-05", nowSeconds);
    }
    const double seconds = Seconds(Clock::now() - start);
    const MatchFigures figures = TimeMatches(messages, [&](const std::string& message) {
      std::string result;
      int id = 0;
      return literal.Match(message, 5, &result, &id);
    });
    std::printf("%-9zu %-10.3f %-10.0f %-9zu %-9.1f us %-9.1f us %-6d\n", literalLoaded, seconds,
                static_cast<double>(literalLoaded) / seconds, literal.keywords().size(),
                figures.meanMicros, figures.maxMicros, figures.hits);
    std::fflush(stdout);
  }
  return 0;
}
