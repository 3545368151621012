// The matcher's keyword pass with 20,000 keywords over a 20 KB text: the
// engine's one-pass lookup (KeywordIndex::MarkPresent) beside one
// substring search per keyword (the literal reading), on the same keywords
// and texts, in the same run.
//
//   build/bench/definitions_keyword_pass_bench [keywords=20000] [text bytes=20480]
//
// Keywords: distinct 4-byte pieces of roughly normalised corpus messages
// (what first fragments yield), plus a few of 1 to 3 bytes. Texts: roughly
// normalised spam and ham messages, concatenated to the text size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "definitions/keyword_index.h"
#include "reference/definition_workload.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best time per call over five rounds of at least 0.2 s each, in
// microseconds.
template <typename Fn>
double MicrosPerCall(Fn fn) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    int calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
      fn();
      ++calls;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.2);
    best = std::min(best, elapsed * 1e6 / calls);
  }
  return best;
}

std::string Concatenate(const std::vector<std::string>& texts, size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += texts[i % texts.size()];
  text.resize(size);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t keywordCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const size_t textSize = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20480;

  const auto spam =
      sigspam::reference::LoadNormalizedCorpus(SIGSPAM_CORPUS_DIR, "spam", 100000, 400);
  const auto ham = sigspam::reference::LoadNormalizedCorpus(SIGSPAM_CORPUS_DIR, "ham", 100000, 400);
  if (spam.empty() || ham.empty()) {
    std::fprintf(stderr, "corpus not found at %s\n", SIGSPAM_CORPUS_DIR);
    return 1;
  }

  std::mt19937_64 random(5);
  std::set<std::string> chosen;
  std::vector<std::string> keywords;
  while (keywords.size() < keywordCount) {
    const auto& pool = random() % 2 ? spam : ham;
    const std::string& text = pool[random() % pool.size()];
    const size_t size = random() % 50 == 0 ? 1 + random() % 3 : 4;
    std::string keyword = text.substr(random() % (text.size() - size), size);
    if (chosen.insert(keyword).second) keywords.push_back(std::move(keyword));
  }

  sigspam::KeywordIndex index;
  std::vector<sigspam::KeywordEntry*> entries;
  for (const std::string& keyword : keywords) entries.push_back(index.Create(keyword));

  std::printf("keywords: %zu (%zu shorter than 4 bytes); text: %zu bytes\n\n", keywords.size(),
              static_cast<size_t>(std::count_if(keywords.begin(), keywords.end(),
                                                [](const std::string& k) { return k.size() < 4; })),
              textSize);
  std::printf("%-6s %-9s %-16s %-16s %-8s\n", "text", "present", "one pass (us)",
              "per keyword (us)", "ratio");

  const struct {
    const char* name;
    std::string text;
  } texts[] = {{"spam", Concatenate(spam, textSize)}, {"ham", Concatenate(ham, textSize)}};
  for (const auto& [name, text] : texts) {
    sigspam::KeywordPresence presence;
    const double onePass = MicrosPerCall([&] { index.MarkPresent(text, &presence); });
    const size_t presentCount = presence.slots().size();
    // The literal pass: one search of the whole text per keyword.
    size_t literalPresent = 0;
    const double perKeyword = MicrosPerCall([&] {
      literalPresent = 0;
      for (const sigspam::KeywordEntry* entry : entries) {
        literalPresent += text.find(entry->keyword) != std::string::npos;
      }
    });
    if (literalPresent != presentCount) {
      std::fprintf(stderr, "mismatch: %zu present by search, %zu by the one pass\n", literalPresent,
                   presentCount);
      return 1;
    }
    std::printf("%-6s %-9zu %-16.1f %-16.1f %-8.0f\n", name, presentCount, onePass, perKeyword,
                perKeyword / onePass);
  }
  return 0;
}
