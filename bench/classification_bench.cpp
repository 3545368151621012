// IsSpamByMime over the whole message corpus with 50,000 definitions in the
// store: throughput, and where the time of one message goes (MIME parse,
// normalise, match). Prints a table.
//
// The definitions are built from the corpus spam itself: fragments of the
// spam messages' normalised texts at their own offsets, the way the service
// makes them. Spam therefore matches (stopping the matcher early, as it
// would for known spam), while ham is judged against every candidate.
//
// Run: build/bench/classification_bench [definitions] [passes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "analysis/message_decomposition.h"
#include "analysis/normalizer.h"
#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "engine/classification.h"

namespace sigspam {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Message {
  bool spam = false;
  std::string text;
  std::string normalized;  // of the decomposed body, for building definitions
  double parse = 1e9;      // best of the passes, seconds
  double normalize = 1e9;
  double match = 1e9;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The corpus messages without their leading mbox "From " line, spam first,
// each kind in name order.
std::vector<Message> LoadCorpus() {
  std::vector<Message> messages;
  for (const char* kind : {"spam", "ham"}) {
    const std::filesystem::path directory = std::filesystem::path(SIGSPAM_CORPUS_DIR) / kind;
    if (!std::filesystem::is_directory(directory)) continue;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      Message m;
      m.spam = std::string(kind) == "spam";
      m.text = ReadFile(path);
      if (m.text.rfind("From ", 0) == 0) {
        const size_t end = m.text.find('\n');
        m.text.erase(0, end == std::string::npos ? m.text.size() : end + 1);
      }
      messages.push_back(std::move(m));
    }
  }
  return messages;
}

std::string NormalizedBody(const MessageFields& fields) {
  std::string text = fields.body;
  NormalizeWithPublishedOmissions(&text, fields.to.c_str(), fields.cc.c_str(), fields.from.c_str(),
                                  fields.replyTo.c_str());
  return text;
}

// A definition drawn from one spam text: 3 to 6 fragments of 8 to 30
// bytes, in order, each at the offset of its first occurrence after the
// previous one (the occurrence the matcher judges). Empty if the text
// does not yield one.
std::string DrawSignature(const std::string& text, std::mt19937_64& random) {
  auto uniform = [&](size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random);
  };
  const size_t limit = std::min<size_t>(text.size(), 5000);
  if (limit < 100) return std::string();
  const int count = static_cast<int>(uniform(3, 6));
  std::string signature;
  size_t searchFrom = 0;
  size_t position = uniform(1, limit / 2);
  for (int i = 0; i < count; ++i) {
    const size_t length = uniform(8, 30);
    if (position + length > limit) return std::string();
    const std::string fragment = text.substr(position, length);
    position = text.find(fragment, searchFrom);  // never past the original spot
    if (position == 0) return std::string();     // an offset of 0 never matches
    signature += std::to_string(position) + "^@^" + fragment + "~|~";
    searchFrom = position + length;
    position = searchFrom + uniform(0, 300);
  }
  return signature;
}

// `wanted` definitions drawn from the spam's normalised texts, dated an
// hour ago.
int LoadDefinitions(const std::vector<Message>& messages, int wanted) {
  std::vector<const std::string*> texts;
  for (const Message& m : messages) {
    if (m.spam && m.normalized.size() >= 100) texts.push_back(&m.normalized);
  }
  if (texts.empty()) return 0;
  std::mt19937_64 random(20240601);
  const double issuedAt = static_cast<double>(std::time(nullptr) - 3600);
  int loaded = 0;
  for (int id = 1; loaded < wanted && id <= 4 * wanted; ++id) {
    const std::string& text = *texts[random() % texts.size()];
    const std::string signature = DrawSignature(text, random);
    if (!signature.empty()) loaded += AddDefinition(issuedAt, id, signature, 0, 0, "2002-08-22");
  }
  return loaded;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace sigspam

int main(int argc, char** argv) {
  using namespace sigspam;
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<Message> messages = LoadCorpus();
  if (messages.empty()) {
    std::printf("message corpus not found beside the project (../shared/corpus)\n");
    return 1;
  }
  size_t bytes = 0;
  for (Message& m : messages) {
    bytes += m.text.size();
    MessageFields fields;
    if (DecomposeMessage("", m.text.c_str(), &fields)) m.normalized = NormalizedBody(fields);
  }

  const Clock::time_point loadStart = Clock::now();
  const int loaded = LoadDefinitions(messages, wanted);
  const double loadSeconds = Seconds(Clock::now() - loadStart);

  // End to end, through the entry point.
  double endToEnd = 1e9;
  int spamHits = 0;
  int hamHits = 0;
  for (int pass = 0; pass < passes; ++pass) {
    spamHits = hamHits = 0;
    const Clock::time_point start = Clock::now();
    for (const Message& m : messages) {
      int id = 0;
      const int verdict = ClassifyMimeMessage(m.text.c_str(), &id);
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
      std::string text = fields.body;
      NormalizeWithPublishedOmissions(&text, fields.to.c_str(), fields.cc.c_str(),
                                      fields.from.c_str(), fields.replyTo.c_str());
      const Clock::time_point t2 = Clock::now();
      std::string resultList;
      int id = 0;
      if (!text.empty()) MatchDefinitions(text, 5, &resultList, &id);
      const Clock::time_point t3 = Clock::now();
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
    ratio.push_back(m.parse / std::max(m.normalize + m.match, 1e-9));
  }
  // The message of median size.
  std::vector<const Message*> bySize;
  for (const Message& m : messages) bySize.push_back(&m);
  std::sort(bySize.begin(), bySize.end(),
            [](const Message* a, const Message* b) { return a->text.size() < b->text.size(); });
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
  std::printf("| median per-message ratio parse / (normalise+match) | %.1fx |\n", Median(ratio));
  return 0;
}
