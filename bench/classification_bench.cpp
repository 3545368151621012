// IsSpamByMime over the whole message corpus with 50,000 definitions in the
// store (drawn from the corpus spam, corpus_definitions.h): throughput, and
// where the time of one message goes (MIME parse, normalise, match).
// Prints a table.
//
// Run: build/bench/classification_bench [definitions] [passes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/message_decomposition.h"
#include "corpus_definitions.h"
#include "definitions/matcher.h"
#include "engine/classification.h"

namespace sigspam {
namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to seconds as a double; every timing below goes through it.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A corpus message plus its fastest time for each of the three steps. The times are filled in by
// the step-by-step loop.
struct Message : bench::CorpusMessage {
  // Starts at 1e9 so that the first pass's std::min always replaces it.
  double parse = 1e9;  // best of the passes, seconds
  double normalize = 1e9;
  double match = 1e9;
};

// Takes the vector by value because it sorts its own copy. An empty vector gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For an even count this is the upper of the two middle values: with 4 values it is the one at
  // index 2.
  return values[values.size() / 2];
}

}  // namespace
}  // namespace sigspam

int main(int argc, char** argv) {
  using namespace sigspam;
  // std::atoi gives 0 for text that is not a number, so a bad argument asks for no definitions or
  // no passes.
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<Message> messages;
  for (bench::CorpusMessage& m : bench::LoadCorpusMessages()) {
    messages.push_back(Message{std::move(m)});
  }
  if (messages.empty()) {
    std::printf("message corpus not found beside the project (../shared/corpus)\n");
    return 1;
  }
  size_t bytes = 0;
  for (const Message& m : messages) bytes += m.text.size();

  const Clock::time_point loadStart = Clock::now();
  // Builds a vector of the CorpusMessage base parts of the messages. Only spam whose normalised
  // body is at least 100 bytes supplies definitions, and `loaded` can be lower than `wanted`.
  const int loaded = bench::LoadCorpusDefinitions(
      std::vector<bench::CorpusMessage>(messages.begin(), messages.end()), wanted);
  const double loadSeconds = Seconds(Clock::now() - loadStart);

  // End to end, through the entry point.
  double endToEnd = 1e9;
  int spamHits = 0;
  int hamHits = 0;
  for (int pass = 0; pass < passes; ++pass) {
    // Reset on every pass, so the printed hit counts come from one pass, not from all passes added
    // together.
    spamHits = hamHits = 0;
    const Clock::time_point start = Clock::now();
    for (const Message& m : messages) {
      int id = 0;
      const int verdict = ClassifyMimeMessage(m.text.c_str(), &id);
      // Any nonzero verdict counts as a spam verdict. The message's own flag decides which counter
      // it goes to.
      if (verdict != 0) (m.spam ? spamHits : hamHits)++;
    }
    endToEnd = std::min(endToEnd, Seconds(Clock::now() - start));
  }

  // The same work in its three steps, timed per message (best of passes).
  for (int pass = 0; pass < passes; ++pass) {
    for (Message& m : messages) {
      MessageFields fields;
      const Clock::time_point t0 = Clock::now();
      DecomposeMessage("", m.text.c_str(), &fields);
      const Clock::time_point t1 = Clock::now();
      // Normalisation rewrites the string in place, so it works on a copy. The copy falls inside
      // the t1 to t2 window and is therefore counted as normalise time.
      std::string text = fields.body;
      NormalizeWithPublishedOmissions(&text, fields.to.c_str(), fields.cc.c_str(),
                                      fields.from.c_str(), fields.replyTo.c_str());
      const Clock::time_point t2 = Clock::now();
      std::string resultList;
      int id = 0;
      // On an empty text the matcher is skipped, so the match time is only the cost of reading the
      // clock.
      if (!text.empty()) MatchDefinitions(text, 5, &resultList, &id);
      const Clock::time_point t3 = Clock::now();
      // Each step keeps its own minimum, so the three best times can come from different passes.
      m.parse = std::min(m.parse, Seconds(t1 - t0));
      m.normalize = std::min(m.normalize, Seconds(t2 - t1));
      m.match = std::min(m.match, Seconds(t3 - t2));
    }
  }

  double parseTotal = 0, normalizeTotal = 0, matchTotal = 0;
  std::vector<double> parse, rest, ratio;
  for (const Message& m : messages) {
    parseTotal += m.parse;
    normalizeTotal += m.normalize;
    matchTotal += m.match;
    parse.push_back(m.parse);
    rest.push_back(m.normalize + m.match);
    // The 1e-9 floor stops a zero normalise+match time from dividing by zero. For example, a 20 us
    // parse with a 0 us rest gives 20e-6 / 1e-9 = 20000.
    ratio.push_back(m.parse / std::max(m.normalize + m.match, 1e-9));
  }
  // The message of median size.
  std::vector<const Message*> bySize;
  for (const Message& m : messages) bySize.push_back(&m);
  std::sort(bySize.begin(), bySize.end(),
            [](const Message* a, const Message* b) { return a->text.size() < b->text.size(); });
  // The message at the upper middle by byte size: index 2 for both 4 and 5 messages.
  const Message& median = *bySize[bySize.size() / 2];

  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf(
      "IsSpamByMime over the corpus (%zu messages, %.1f MB), %d definitions "
      "(loaded in %.2f s), best of %d passes\n\n",
      messages.size(), mb, loaded, loadSeconds, passes);
  std::printf("| measure | value |\n|---|---:|\n");
  std::printf("| end-to-end time | %.3f s |\n", endToEnd);
  std::printf("| messages/s | %.0f |\n", messages.size() / endToEnd);
  std::printf("| MB/s | %.2f |\n", mb / endToEnd);
  // The spam and ham totals are counted here. They are cast to int and size_t to fit %d and %zu.
  std::printf("| verdict spam: spam / ham | %d of %d / %d of %zu |\n", spamHits,
              static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                             [](const Message& m) { return m.spam; })),
              hamHits,
              static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                                [](const Message& m) { return !m.spam; })));
  std::printf("| MIME parse, total | %.3f s (%.0f%%) |\n", parseTotal,
              100 * parseTotal / (parseTotal + normalizeTotal + matchTotal));
  std::printf("| normalise, total | %.3f s (%.0f%%) |\n", normalizeTotal,
              100 * normalizeTotal / (parseTotal + normalizeTotal + matchTotal));
  std::printf("| match, total | %.3f s (%.0f%%) |\n", matchTotal,
              100 * matchTotal / (parseTotal + normalizeTotal + matchTotal));
  std::printf("| median MIME parse per message | %.1f us |\n", Median(parse) * 1e6);
  std::printf("| median normalise+match per message | %.1f us |\n", Median(rest) * 1e6);
  std::printf(
      "| median-size message (%zu bytes): parse / normalise / match | %.1f / %.1f / %.1f us "
      "(parse is %.1fx normalise+match) |\n",
      median.text.size(), median.parse * 1e6, median.normalize * 1e6, median.match * 1e6,
      median.parse / std::max(median.normalize + median.match, 1e-9));
  // This is the median of each message's own ratio, which can differ from dividing the two medians
  // printed above.
  std::printf("| median per-message ratio parse / (normalise+match) | %.1fx |\n", Median(ratio));
  return 0;
}
