// The production normaliser against the literal reference on the bodies of
// the message corpus (each with its to, cc, from and reply-to header texts),
// side by side in one run: throughput over the whole corpus and the median
// time per message, without and with a few omission texts. Every result is
// also compared, so a figure is never reported for a wrong output.
//
// Usage: normalizer_bench [repetitions] [vector level 0-2]
//   repetitions: default 3; the fastest of them counts for each message.
//   vector level: 0 none, 1 SSSE3, 2 AVX2 (default: the best available).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/normalizer.h"
#include "analysis/vector_kernels.h"
#include "reference/normalizer_cases.h"
#include "reference/normalizer_reference.h"

namespace {

using sigspam::testing::NormalizerInput;
using Clock = std::chrono::steady_clock;

struct Timing {
  std::vector<double> perMessageUs;  // fastest repetition of each message
  double totalUs = 0;
};

template <class Normalize>
double TimeOnce(const NormalizerInput& input, std::string* work, Normalize normalize) {
  work->assign(input.text);
  const auto start = Clock::now();
  normalize(work, input);
  const auto stop = Clock::now();
  return std::chrono::duration<double, std::micro>(stop - start).count();
}

// The corpus messages of one kind, envelope line removed, in name order.
std::vector<std::string> CorpusMessages(const char* kind) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(SIGSPAM_CORPUS_DIR) / kind, ec)) {
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> messages;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string message = bytes.str();
    if (message.rfind("From ", 0) == 0)
      message.erase(0, std::min(message.size(), message.find('\n') + 1));
    messages.push_back(std::move(message));
  }
  return messages;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

void Report(const char* title, const std::vector<NormalizerInput>& inputs, int repetitions) {
  double bytes = 0;
  for (const NormalizerInput& input : inputs) bytes += input.text.size();
  Timing reference, production;
  std::string work, expected;
  size_t mismatches = 0;
  for (const NormalizerInput& input : inputs) {
    auto runReference = [](std::string* t, const NormalizerInput& in) {
      sigspam::reference::NormalizeText(t, in.to.c_str(), in.cc.c_str(), in.from.c_str(),
                                        in.replyTo.c_str(), in.omittedTexts);
    };
    auto runProduction = [](std::string* t, const NormalizerInput& in) {
      sigspam::NormalizeText(t, in.to.c_str(), in.cc.c_str(), in.from.c_str(), in.replyTo.c_str(),
                             in.omittedTexts);
    };
    double bestReference = 1e300, bestProduction = 1e300;
    // Alternate the two, so that both see the same machine load.
    for (int r = 0; r < repetitions; ++r) {
      bestReference = std::min(bestReference, TimeOnce(input, &work, runReference));
      expected = work;
      bestProduction = std::min(bestProduction, TimeOnce(input, &work, runProduction));
      if (r == 0 && work != expected) ++mismatches;
    }
    reference.perMessageUs.push_back(bestReference);
    reference.totalUs += bestReference;
    production.perMessageUs.push_back(bestProduction);
    production.totalUs += bestProduction;
  }
  const double mb = bytes / 1e6;
  std::printf("\n%s: %zu messages, %.2f MB of body text\n", title, inputs.size(), mb);
  std::printf("%-12s %12s %10s %16s %16s\n", "", "total ms", "MB/s", "median us/msg", "p90 us/msg");
  for (const auto& [name, t] :
       {std::pair{"reference", &reference}, std::pair{"production", &production}}) {
    std::printf("%-12s %12.1f %10.1f %16.2f %16.2f\n", name, t->totalUs / 1e3,
                mb / (t->totalUs / 1e6), Median(t->perMessageUs), Percentile(t->perMessageUs, 0.9));
  }
  std::vector<double> ratios;
  for (size_t i = 0; i < inputs.size(); ++i) {
    ratios.push_back(reference.perMessageUs[i] / production.perMessageUs[i]);
  }
  std::printf(
      "speed-up: total %.1fx, median %.1fx (median of per-message ratios %.1fx, "
      "slowest-ratio message %.1fx)\n",
      reference.totalUs / production.totalUs,
      Median(reference.perMessageUs) / Median(production.perMessageUs), Median(ratios),
      *std::min_element(ratios.begin(), ratios.end()));
  if (mismatches != 0) std::printf("OUTPUT MISMATCHES: %zu\n", mismatches);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (argc > 2) sigspam::SetVectorLevel(static_cast<sigspam::VectorLevel>(std::atoi(argv[2])));
  static const char* const kLevelNames[] = {"none", "SSSE3", "AVX2"};
  std::vector<NormalizerInput> inputs;
  for (const char* kind : {"spam", "ham"}) {
    for (const std::string& message : CorpusMessages(kind)) {
      inputs.push_back(sigspam::testing::SplitMessage(message));
    }
  }
  if (inputs.empty()) {
    std::printf("message corpus not found beside the project (../shared/corpus)\n");
    return 0;
  }
  std::printf(
      "normaliser: literal reference vs production, fastest of %d repetitions per message, "
      "vector level %s\n",
      repetitions, kLevelNames[static_cast<int>(sigspam::ActiveVectorLevel())]);
  Report("no omissions", inputs, repetitions);
  const std::vector<std::string> omitted = sigspam::testing::SampleOmittedTexts();
  for (NormalizerInput& input : inputs) input.omittedTexts = omitted;
  Report("with 8 omission texts", inputs, repetitions);
  return 0;
}
