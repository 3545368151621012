// The definition store at fleet scale: a million definitions of the shape
// `learn` makes (3 to 6 fragments of 8 to 24 bytes of normalised corpus
// text at their true offsets, spread over the first 4 KB), loaded through
// AddDefinition. Prints, at a tenth of the total and at the total:
//
// - load time and resident memory per definition, split into signature
//   bytes, the indexes (as the store counts them) and the rest (the table,
//   records and allocator overhead);
// - the matcher's median, mean and 99th-percentile time per corpus
//   message, and the ratio of the medians;
// - the cost of adding and of removing one definition;
// - at the total: the purge of a tenth of the definitions as too old, the
//   cache file's rewrite, and a cold start in a fresh process from that
//   file (the engine's own UpdateDefinitions against a loopback service
//   with nothing new) up to its first classification;
// - digests of everything observable (verdicts, the definition dump, the
//   keyword statistics, the cache file's bytes, the date extremes), so
//   that two builds run side by side (bench/compare_builds.sh) can be
//   compared for equal behaviour at full scale;
// - last, the cost of adding definitions that each create a keyword as
//   pages of one, as the download adds them, with the keyword linking at
//   the end of the pass.
//
//   build/bench/definitions_million_bench [total=1000000] [messages=600]
//   build/bench/definitions_million_bench --hostile [records=1000000]
//
// With --hostile it writes cache files of hostile shapes instead (one ID
// repeated, one keyword shared by every record, fragments at the largest
// offset, every record creating its own keyword, a truncated file, a file
// holding its records twice) and starts the engine from each in a fresh
// process, printing how long UpdateDefinitions took, what it loaded and
// the peak resident set.
//
// The corpus is read at run time from SIGSPAM_CORPUS_DIR.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/message_texts.h"
#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "definitions/statistics.h"
#include "empty_page_service.h"
#include "loopback_engine.h"
#include "process_memory.h"
#include "sigspam.h"
#include "storage/cache_file.h"
#include "storage/reply_decoding.h"
#include "support/today.h"
#include "update/cache_writers.h"
#include "update/update_state.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// FNV-1a, enough to tell two builds' outputs apart.
uint64_t Digest(std::string_view bytes, uint64_t h = 0xcbf29ce484222325ull) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The corpus messages normalised as the engine's MIME classification and
// `learn` normalise them (no omissions).
std::vector<std::string> NormalizedCorpus(const char* kind) {
  std::vector<std::string> texts;
  const std::filesystem::path dir = std::filesystem::path(SIGSPAM_CORPUS_DIR) / kind;
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return texts;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::string message = ReadFile(path.string());
    if (message.rfind("From ", 0) == 0) {
      const size_t end = message.find('\n');
      message.erase(0, end == std::string::npos ? message.size() : end + 1);
    }
    std::string normalized, reason;
    if (sigspam::DecomposeAndNormalize(message, {}, &normalized, &reason)) {
      texts.push_back(std::move(normalized));
    }
  }
  return texts;
}

// A definition as `learn` shapes it: 3 to 6 fragments of 8 to 24 bytes,
// one per region of the text's first 4 KB, each the first occurrence after
// the previous one, at its true offset (so the text itself matches).
std::string LearnShapedSignature(const std::string& text, std::mt19937_64* random) {
  auto uniform = [&](size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(*random);
  };
  const size_t usable = std::min<size_t>(text.size(), 4096);
  const size_t count = uniform(3, 6);
  const size_t region = (usable - 1) / count;
  std::string signature;
  size_t searchFrom = 1;
  for (size_t r = 0; r < count; ++r) {
    const size_t length = uniform(8, std::min<size_t>(24, region));
    const size_t begin = std::max(1 + r * region, searchFrom);
    const size_t last = 1 + (r + 1) * region - length;
    if (begin > last) continue;
    const size_t start = uniform(begin, last);
    const std::string_view fragment = std::string_view(text).substr(start, length);
    if (text.find(fragment, searchFrom) != start) continue;
    signature += std::to_string(start) + "^@^" + std::string(fragment) + "~|~";
    searchFrom = start + length;
  }
  return signature;
}

struct Sample {
  std::string signature;
  double issuedAt;
};

struct MatchFigures {
  double median = 0, mean = 0, p99 = 0;
  int hits = 0;
  uint64_t verdicts = 0;  // digest of every verdict, in message order
};

MatchFigures TimeMatches(const std::vector<std::string>& messages) {
  std::vector<double> micros;
  MatchFigures figures;
  figures.verdicts = Digest("");
  for (const std::string& message : messages) {
    std::string result;
    int id = 0;
    const auto start = Clock::now();
    const bool hit = sigspam::MatchDefinitions(message, 5, &result, &id);
    micros.push_back(SecondsSince(start) * 1e6);
    if (hit) ++figures.hits;
    figures.verdicts = Digest(std::to_string(id) + ";" + result + "\n", figures.verdicts);
  }
  double total = 0;
  for (const double m : micros) total += m;
  figures.mean = total / static_cast<double>(micros.size());
  std::sort(micros.begin(), micros.end());
  figures.median = micros[micros.size() / 2];
  figures.p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  return figures;
}

struct ChangeFigures {
  double addMean = 0, addMax = 0, removeMean = 0, removeMax = 0;
};

// Adds and then removes `count` definitions under fresh IDs from `firstId`.
ChangeFigures TimeChanges(const std::vector<Sample>& samples, int32_t firstId, size_t count) {
  ChangeFigures figures;
  for (size_t i = 0; i < count; ++i) {
    const Sample& sample = samples[i * 7919 % samples.size()];
    const auto start = Clock::now();
    sigspam::AddDefinition(sample.issuedAt, firstId + static_cast<int32_t>(i), sample.signature, 0,
                           0, "x");
    const double micros = SecondsSince(start) * 1e6;
    figures.addMean += micros / static_cast<double>(count);
    figures.addMax = std::max(figures.addMax, micros);
  }
  for (size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    sigspam::RemoveDefinitionByID(firstId + static_cast<int32_t>(i));
    const double micros = SecondsSince(start) * 1e6;
    figures.removeMean += micros / static_cast<double>(count);
    figures.removeMax = std::max(figures.removeMax, micros);
  }
  return figures;
}

// Adds `count` definitions of a new campaign (fragments of random letters,
// so that each creates a keyword of its own, the costly case), each as a
// page of its own, as the download adds them (AddDefinitions): the
// keywords are linked to the stored definitions once, at the end of the
// pass, all together. Removes them again afterwards.
struct PageFigures {
  double addMean = 0, addMax = 0, completeMs = 0;
  size_t keywordsCreated = 0;
};

PageFigures TimeNewCampaignPages(const std::vector<Sample>& samples, int32_t firstId,
                                 size_t count) {
  std::mt19937_64 random(firstId + count);
  auto letters = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
    return text;
  };
  std::vector<std::string> signatures;
  for (size_t i = 0; i < count; ++i) {
    signatures.push_back("12^@^" + letters(16) + "~|~40^@^" + letters(12) + "~|~90^@^" +
                         letters(20) + "~|~");
  }
  PageFigures figures;
  const size_t keywordsBefore = sigspam::Definitions().keywords().size();
  std::vector<uint8_t> added;
  for (size_t i = 0; i < count; ++i) {
    sigspam::NewDefinition definition;
    definition.issuedAt = samples[0].issuedAt;
    definition.id = firstId + static_cast<int32_t>(i);
    definition.signature = signatures[i];
    definition.dateText = "x";
    const auto start = Clock::now();
    sigspam::AddDefinitions({&definition, 1}, &added);
    const double micros = SecondsSince(start) * 1e6;
    figures.addMean += micros / static_cast<double>(count);
    figures.addMax = std::max(figures.addMax, micros);
  }
  figures.keywordsCreated = sigspam::Definitions().keywords().size() - keywordsBefore;
  const auto start = Clock::now();
  sigspam::LinkDeferredKeywords();
  figures.completeMs = SecondsSince(start) * 1e3;
  for (size_t i = 0; i < count; ++i) {
    sigspam::RemoveDefinitionByID(firstId + static_cast<int32_t>(i));
  }
  return figures;
}

// The child side of the cold start: the engine starts from the cache file
// in `directory` (holding `expected` definitions); prints the seconds until
// the store holds them all and one message has been classified, until
// UpdateDefinitions returned, and the peak resident set.
int ColdStart(const std::string& directory, int expected, const std::string& message) {
  sigspam::bench::EmptyPageService service(std::to_string(expected) + ",1");
  sigspam::bench::PointEngineAtLoopback(service.port(), directory);
  const auto start = Clock::now();
  double returnedAfter = -1;
  std::thread updater([&] {
    UpdateDefinitions(1);
    returnedAfter = SecondsSince(start);
  });
  while (GetDefinitionCount() < expected) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int id = 0;
  const int verdict = IsSpam(message.c_str(), "", "", "", "", "", &id);
  const double classifiedAfter = SecondsSince(start);
  updater.join();
  const int loaded = GetDefinitionCount();
  Terminate();
  std::printf("cold %.3f %.3f %ld %d %d %d\n", classifiedAfter, returnedAfter,
              sigspam::bench::PeakResidentBytes(), verdict, id, loaded);
  return 0;
}

// Runs this program as a fresh process for the cold start and returns its
// report line.
std::string RunColdStart(const char* self, const std::string& directory, int expected,
                         const std::string& messagePath) {
  const std::string out = directory + "cold.txt";
  const std::string expectedText = std::to_string(expected);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* args[] = {
      self, "--cold-start", directory.c_str(), expectedText.c_str(), messagePath.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(args), environ) != 0) {
    return "spawn failed";
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string text = ReadFile(out);
  const size_t at = text.rfind("cold ");
  return at == std::string::npos ? "no report" : text.substr(at);
}

long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Cache files of hostile shapes, each loaded by a fresh engine.
int Hostile(const char* self, int records) {
  std::string dir = (std::filesystem::temp_directory_path() / "sigspam-hostile-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  dir += "/";
  const std::string cachePath = dir + sigspam::kDefinitionCacheFileName;
  const std::string tail = ",1,0,0,0," + sigspam::testing::Today() + " 10:00:00{[]}";
  std::mt19937_64 random(7);
  auto word = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + random() % 26));
    return text;
  };
  auto randomBytes = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      char c = static_cast<char>(1 + random() % 255);
      if (c == ',' || c == '~' || c == '^' || c == '{' || c == '}') c = 'x';  // keep the grammar
      text.push_back(c);
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string body;
  };
  std::vector<Case> cases;
  std::string body;
  for (int i = 1; i <= records; ++i) {
    body += "7,10^@^" + word(12) + "~|~200^@^" + word(16) + "~|~" + tail;
  }
  cases.push_back({"one ID repeated", std::move(body)});
  body.clear();
  for (int i = 1; i <= records; ++i) {
    body += std::to_string(i) + ",10^@^spam" + word(12) + "~|~300^@^" + word(16) + "~|~" + tail;
  }
  cases.push_back({"one keyword in every record", body});
  cases.push_back({"the same, truncated", body});
  cases.push_back({"the same records twice", body + body});
  body.clear();
  for (int i = 1; i <= records; ++i) {
    body += std::to_string(i) + ",2147483647^@^" + word(24) + "~|~2147483647^@^" + word(8) + "~|~" +
            tail;
  }
  cases.push_back({"fragments at the largest offset", std::move(body)});
  body.clear();
  for (int i = 1; i <= records; ++i) {
    body += std::to_string(i) + ",10^@^" + randomBytes(20) + "~|~" + tail;
  }
  cases.push_back({"random bytes: a keyword each", std::move(body)});

  std::printf("%-34s %-8s %-12s %-10s %-10s %-10s\n", "hostile cache file", "records", "file bytes",
              "start s", "loaded", "peak B/rec");
  for (Case& c : cases) {
    if (!sigspam::WriteCacheText(cachePath, "1;" + c.body)) {
      std::printf("%-34s not written (the writer refuses it)\n", c.name);
      continue;
    }
    if (std::string(c.name).find("truncated") != std::string::npos) {
      std::filesystem::resize_file(cachePath, FileSize(cachePath) / 2);
    }
    const long size = FileSize(cachePath);
    std::ofstream(dir + "message.txt", std::ios::binary) << "nothing to see";
    const std::string report = RunColdStart(self, dir, 0, dir + "message.txt");
    double classified = 0, returned = 0;
    long peak = 0;
    int verdict = 0, id = 0, loaded = 0;
    const int inputRecords = static_cast<int>(std::count(c.body.begin(), c.body.end(), '}'));
    if (std::sscanf(report.c_str(), "cold %lf %lf %ld %d %d %d", &classified, &returned, &peak,
                    &verdict, &id, &loaded) == 6) {
      std::printf("%-34s %-8d %-12ld %-10.2f %-10d %-10.0f\n", c.name, inputRecords, size, returned,
                  loaded, static_cast<double>(peak) / inputRecords);
    } else {
      std::printf("%-34s failed: %s\n", c.name, report.c_str());
    }
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--cold-start") == 0) {
    return ColdStart(argv[2], std::atoi(argv[3]), ReadFile(argv[4]));
  }
  if (argc >= 2 && std::strcmp(argv[1], "--hostile") == 0) {
    return Hostile(argv[0], argc > 2 ? std::atoi(argv[2]) : 1000000);
  }
  const size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const size_t messageLimit = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 600;
  const size_t tenth = total / 10;

  auto start = Clock::now();
  std::vector<std::string> texts = NormalizedCorpus("spam");
  const size_t spamTexts = texts.size();
  const std::vector<std::string> ham = NormalizedCorpus("ham");
  texts.insert(texts.end(), ham.begin(), ham.end());
  if (texts.empty()) {
    std::fprintf(stderr, "corpus not found at %s\n", SIGSPAM_CORPUS_DIR);
    return 1;
  }
  // Messages to classify: spam and ham alike, spread over the corpus.
  std::vector<std::string> messages;
  const size_t stride = std::max<size_t>(1, texts.size() / messageLimit);
  for (size_t i = 0; i < texts.size() && messages.size() < messageLimit; i += stride) {
    if (!texts[i].empty()) messages.push_back(texts[i]);
  }
  // Definitions come from the texts long enough for three fragments.
  std::vector<const std::string*> sources;
  for (const std::string& text : texts) {
    if (text.size() >= 200) sources.push_back(&text);
  }

  // A tenth of the definitions, spread over the IDs, are dated just inside
  // the 30 days, so that a purge with a later cut-off removes exactly them.
  const double now = static_cast<double>(std::time(nullptr));
  const double oldAt = now - 29.5 * 86400;
  const int64_t purgeCutoff = static_cast<int64_t>(now) - 29 * 86400;
  std::mt19937_64 random(42);
  std::vector<Sample> samples(total);
  size_t signatureBytes = 0;
  for (size_t i = 0; i < total; ++i) {
    const std::string& text = *sources[random() % sources.size()];
    samples[i].signature = LearnShapedSignature(text, &random);
    samples[i].issuedAt = i % 10 == 3 ? oldAt : now - static_cast<double>(random() % 86400);
    signatureBytes += samples[i].signature.size();
  }
  std::printf("corpus: %zu spam + %zu ham texts (engine-normalised); %zu messages to classify\n",
              spamTexts, ham.size(), messages.size());
  std::printf("definitions: %zu, mean signature %.1f bytes; prepared in %.1f s\n\n", total,
              static_cast<double>(signatureBytes) / static_cast<double>(total),
              SecondsSince(start));

  const std::string date = sigspam::testing::Today() + " 10:00:00";
  std::printf("%-8s %-8s %-9s %-9s %-9s %-9s %-9s %-8s %-9s %-9s %-9s %-5s\n", "defs", "load s",
              "RSS B/d", "sig B/d", "index B/d", "rest B/d", "keywords", "med us", "mean us",
              "p99 us", "add/rm us", "hits");
  const long rssBefore = sigspam::bench::ResidentBytes();
  double loadSeconds = 0;
  size_t loaded = 0;
  size_t loadedSignatureBytes = 0;
  std::vector<double> medians;
  MatchFigures last;
  for (const size_t checkpoint : {tenth, total}) {
    start = Clock::now();
    for (; loaded < checkpoint; ++loaded) {
      sigspam::AddDefinition(samples[loaded].issuedAt, static_cast<int>(loaded + 1),
                             samples[loaded].signature, 1, 0, date);
      loadedSignatureBytes += samples[loaded].signature.size();
    }
    loadSeconds += SecondsSince(start);
    const double rss = static_cast<double>(sigspam::bench::ResidentBytes() - rssBefore) / loaded;
    const double sig = static_cast<double>(loadedSignatureBytes) / loaded;
    const double index = static_cast<double>(sigspam::Definitions().IndexMemoryBytes()) / loaded;
    last = TimeMatches(messages);
    medians.push_back(last.median);
    const ChangeFigures changes = TimeChanges(samples, static_cast<int32_t>(total) + 1, 1000);
    std::printf(
        "%-8zu %-8.2f %-9.0f %-9.0f %-9.0f %-9.0f %-9zu %-8.1f %-9.1f %-9.1f %.0f/%-6.0f %-5d\n",
        loaded, loadSeconds, rss, sig, index, rss - sig - index,
        sigspam::Definitions().keywords().size(), last.median, last.mean, last.p99, changes.addMean,
        changes.removeMean, last.hits);
    std::printf(
        "         add one: mean %.1f us, max %.1f us; remove one: mean %.1f us, max %.1f us\n",
        changes.addMean, changes.addMax, changes.removeMean, changes.removeMax);
    std::fflush(stdout);
  }
  std::printf("\nmedian at %zu / median at %zu: %.2f (target <= 2)\n", total, tenth,
              medians[1] / medians[0]);

  // Observable state at full size.
  std::string dir = (std::filesystem::temp_directory_path() / "sigspam-million-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  dir += "/";
  const std::string cachePath = dir + sigspam::kDefinitionCacheFileName;
  sigspam::DumpDefinitions((dir + "dump.txt").c_str());
  sigspam::WriteKeywordStatistics((dir + "stat.txt").c_str());
  int newest = 0, oldest = 0;
  sigspam::DefinitionDateRange(&newest, &oldest);
  start = Clock::now();
  const int written = sigspam::RenewDefinitionCacheFile(cachePath);
  const double writeSeconds = SecondsSince(start);
  std::printf("\n%-44s %s\n", "digest of verdicts", std::to_string(last.verdicts).c_str());
  std::printf("%-44s %llu\n", "digest of WriteDefsToFile",
              static_cast<unsigned long long>(Digest(ReadFile(dir + "dump.txt"))));
  std::printf("%-44s %llu\n", "digest of WriteDefStat",
              static_cast<unsigned long long>(Digest(ReadFile(dir + "stat.txt"))));
  std::printf("%-44s %llu\n", "digest of cache1.bin",
              static_cast<unsigned long long>(Digest(ReadFile(cachePath))));
  std::printf("%-44s %d %d\n", "GetMaxMinDef", newest, oldest);
  std::printf("%-44s %.3f s, %ld bytes\n", "cache1.bin rewrite", writeSeconds,
              written ? FileSize(cachePath) : -1L);
  std::fflush(stdout);

  // Cold start in a fresh process from that file.
  std::ofstream(dir + "message.txt", std::ios::binary) << messages[0];
  const std::string report =
      RunColdStart(argv[0], dir, static_cast<int>(total), dir + "message.txt");
  double classified = 0, returned = 0;
  long peak = 0;
  int verdict = 0, id = 0;
  if (std::sscanf(report.c_str(), "cold %lf %lf %ld %d %d", &classified, &returned, &peak, &verdict,
                  &id) >= 5) {
    std::printf("%-44s %.3f s (target <= 5)\n", "cold start: cache to first classification",
                classified);
    std::printf("%-44s %.3f s\n", "cold start: UpdateDefinitions returned", returned);
    std::printf("%-44s %.0f B/def\n", "cold start: peak resident set",
                static_cast<double>(peak) / static_cast<double>(total));
  } else {
    std::printf("cold start failed: %s\n", report.c_str());
  }

  // The daily purge: the tenth dated just inside the 30 days.
  start = Clock::now();
  const int removed = sigspam::RemoveOldDefinitions(static_cast<int>(purgeCutoff));
  std::printf("%-44s %.3f s for %d definitions (target <= 1)\n", "purge", SecondsSince(start),
              removed);
  std::printf("%-44s %d\n", "definitions after the purge", GetDefinitionCount());
  const MatchFigures after = TimeMatches(messages);
  std::printf("%-44s %llu (median %.1f us)\n", "digest of verdicts after the purge",
              static_cast<unsigned long long>(after.verdicts), after.median);

  // Last, since the keywords these leave behind change what the digests
  // above see.
  for (const size_t campaign : {10, 1000}) {
    const PageFigures pages =
        TimeNewCampaignPages(samples, static_cast<int32_t>(total) + 1, campaign);
    std::printf(
        "at %d: %zu new-campaign pages of one: add mean %.1f us, max %.1f us; "
        "linking their %zu keywords at the end of the pass: %.1f ms\n",
        sigspam::DefinitionCount(), campaign, pages.addMean, pages.addMax, pages.keywordsCreated,
        pages.completeMs);
  }

  std::filesystem::remove_all(dir);
  return 0;
}
