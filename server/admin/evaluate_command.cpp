/*
 * Measures how well learned definitions catch spam they were not learned from. EvaluateCommand
 * reads the spam and ham directories and splits the spam by index into learned and unseen samples.
 * It gives each unseen sample its nearest learned sample by the Jaccard index of their shingles,
 * then calls Run twice, once per sample and once by campaign. Each Run plans definitions, loads
 * them into a fresh DefinitionStore and asks the matcher which learned, unseen and test-ham texts
 * it flags. The rows then compare the two runs bucket by bucket, and the optional misses listing
 * reads the campaign run's plan, so it must come after both runs.
 */
#include "server/admin/evaluate_command.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "definitions/signature.h"
#include "server/admin/admin_commands.h"
#include "server/admin/learn_plan.h"
#include "server/admin/learn_samples.h"
#include "server/admin/text_similarity.h"
#include "server/admin/validation.h"

namespace sigspam::server {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the monotonic steady clock, so clock changes during a run cannot skew the timings.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The similarity buckets of the table, by the nearest learned sample.
struct Bucket {
  const char* label;
  // The outer bounds 2.0 and -1.0 lie beyond any Jaccard index, so every index from 0 to 1 falls
  // in exactly one of the three buckets; for example, 0.3 goes to the middle one and 0.5 to the
  // first.
  double from, to;  // from <= jaccard < to
};
constexpr Bucket kBuckets[] = {
    {">= 0.5 (a variant of a learned one)", 0.5, 2.0},
    {"0.3 - 0.5 (a looser variant)", 0.3, 0.5},
    {"< 0.3 (nothing like it learned)", -1.0, 0.3},
};

// unseenCaught holds one flag per unseen sample, in the order of `unseen`, so the table can cross
// it with `nearest`; plan is kept for the misses listing.
struct RunResult {
  LearnPlan plan;
  const char* name;
  size_t definitions = 0, campaigns = 0;
  double seconds = 0;
  std::vector<bool> unseenCaught;
  size_t learnedCaught = 0, hamFlagged = 0;
};

// Empty texts, such as those of unreadable samples, are never flagged and never reach the matcher;
// resultList and id only receive the match details, which are discarded.
bool Flags(DefinitionStore& store, const std::string& text) {
  if (text.empty()) return false;
  std::string resultList;
  int id = 0;
  return MatchDefinitions(store, text, kMatchTolerance, &resultList, &id);
}

// Only PlanDefinitions is timed, not loading or matching. Definition d gets store ID d+1, so the
// IDs run 1 to n. Learned samples and unseen spam are matched against the same store, while ham
// flags are counted on testHam, which may be held out from learning.
RunResult Run(const char* name, const LearnSettings& settings,
              const std::vector<LearnSample>& learned, const std::vector<LearnSample>& unseen,
              const HamCorpus& ham, const HamCorpus& testHam) {
  RunResult result;
  result.name = name;
  const Clock::time_point start = Clock::now();
  const LearnPlan plan = PlanDefinitions(learned, ham, {}, settings);
  result.seconds = SecondsSince(start);
  result.plan = plan;
  result.definitions = plan.definitions.size();
  result.campaigns = plan.campaigns.size();
  DefinitionStore store;
  const int64_t now = std::time(nullptr);
  for (size_t d = 0; d < plan.definitions.size(); ++d) {
    store.Add(static_cast<double>(now), static_cast<int32_t>(d + 1), plan.definitions[d].signature,
              0, 0, TodayDateText(), now);
  }
  for (const LearnSample& sample : learned) result.learnedCaught += Flags(store, sample.text);
  for (const LearnSample& sample : unseen) result.unseenCaught.push_back(Flags(store, sample.text));
  for (size_t h = 0; h < testHam.size(); ++h) result.hamFlagged += Flags(store, testHam.text(h));
  return result;
}

std::string Share(size_t part, size_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%5zu %5.1f %%", part,
                whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

void Row(const std::string& label, const std::string& count, const std::string& a,
         const std::string& b) {
  // Fixed widths keep the columns aligned: the label is left-aligned in 38, the count
  // right-aligned in 7, and each run's result left-aligned in 16.
  std::printf("  %-38s %7s   %-16s %-16s\n", label.c_str(), count.c_str(), a.c_str(), b.c_str());
}

}  // namespace

int EvaluateCommand(const EvaluateOptions& options) {
  const std::string command = "evaluate";
  namespace fs = std::filesystem;
  const fs::path root(options.directory);
  std::vector<std::string> spamFiles, hamFiles;
  std::string error;
  // With 1, every message would be learned and none left unseen; with 0, the modulo in the split
  // below would divide by zero.
  if (options.every < 2) {
    PrintCommandError(command, "--every must be 2 or more");
    return 1;
  }
  std::error_code ec;
  // Passing ec keeps is_directory from throwing, and any error reads as "not a directory".
  if (!fs::is_directory(root / "spam", ec) || !fs::is_directory(root / "ham", ec)) {
    PrintCommandError(command, options.directory + " must hold the directories spam/ and ham/");
    return 1;
  }
  if (!ExpandPaths({(root / "spam").string()}, &spamFiles, &error) ||
      !ExpandPaths({(root / "ham").string()}, &hamFiles, &error)) {
    PrintCommandError(command, error);
    return 1;
  }

  const Clock::time_point readStart = Clock::now();
  HamCorpus ham, heldOutHam;
  size_t hamTaken = 0;
  // hamTaken counts the ham the engine can classify, which may be fewer than hamFiles.
  if (!ReadHam(hamFiles, &ham, &hamTaken, &error)) {
    PrintCommandError(command, error);
    return 1;
  }
  if (options.holdOutHam) {
    // Learn with every other ham message, judge with the rest: how the
    // definitions fare on ham they were not checked against.
    HamCorpus learning;
    // Example: of five ham texts, indexes 0, 2 and 4 are used for learning and 1 and 3 are held
    // out.
    for (size_t h = 0; h < ham.size(); ++h) (h % 2 == 0 ? learning : heldOutHam).Add(ham.text(h));
    ham = std::move(learning);
  }
  const HamCorpus& testHam = options.holdOutHam ? heldOutHam : ham;
  std::vector<LearnSample> learned, unseen;
  for (size_t i = 0; i < spamFiles.size(); ++i) {
    LearnSample sample;
    if (!ReadSample(spamFiles[i], &sample, &error)) {
      PrintCommandError(command, error);
      return 1;
    }
    (i % static_cast<size_t>(options.every) == 0 ? learned : unseen).push_back(std::move(sample));
  }
  const double readSeconds = SecondsSince(readStart);

  std::printf("mail set %s: %zu spam, %zu ham (%zu the engine can classify)\n",
              options.directory.c_str(), spamFiles.size(), hamFiles.size(), hamTaken);
  std::printf(
      "learned from every %d%s spam message by name, starting with the first: %zu; "
      "unseen: %zu\n",
      options.every,
      options.every == 2   ? "nd"
      : options.every == 3 ? "rd"
                           : "th",
      learned.size(), unseen.size());
  std::printf("read and normalised in %.1f s\n\n", readSeconds);

  // Buckets: Jaccard index with the nearest learned sample.
  std::vector<std::vector<uint64_t>> learnedShingles, unseenShingles;
  // Samples with a problem get an empty list, which keeps the shingle vectors index-aligned with
  // learned and unseen.
  for (const LearnSample& s : learned)
    learnedShingles.push_back(s.problem.empty() ? Shingles(s.text) : std::vector<uint64_t>());
  for (const LearnSample& s : unseen)
    unseenShingles.push_back(s.problem.empty() ? Shingles(s.text) : std::vector<uint64_t>());
  // nearest[u] gives the index of the closest learned sample and its Jaccard index; both the
  // buckets and the misses listing use it.
  const std::vector<NearestText> nearest = NearestTexts(unseenShingles, learnedShingles);

  LearnSettings perSample;
  perSample.campaigns = false;
  // runs[0] is per sample and runs[1] is by campaign; the table columns and the misses listing
  // depend on this order.
  const RunResult runs[] = {Run("one per sample", perSample, learned, unseen, ham, testHam),
                            Run("by campaign", LearnSettings{}, learned, unseen, ham, testHam)};

  if (options.misses) {
    // Why unseen variants of learned samples slip through the campaign run.
    const LearnPlan& plan = runs[1].plan;
    for (size_t u = 0; u < unseen.size(); ++u) {
      // Only samples the campaign run missed despite being at least 0.3 similar to a learned
      // sample, which are the two upper buckets.
      if (runs[1].unseenCaught[u] || nearest[u].jaccard < 0.3) continue;
      const size_t l = nearest[u].reference;
      std::printf("missed %s: nearest %s (%.2f), campaign %d", unseen[u].name.c_str(),
                  learned[l].name.c_str(), nearest[u].jaccard, plan.campaignOf[l] + 1);
      // A negative value means no definition was planned to catch learned sample l, and problem[l]
      // then says why.
      const int d = plan.plannedCatch[l];
      if (d < 0) {
        std::printf(", learned sample not caught: %s\n", plan.problem[l].c_str());
        continue;
      }
      std::printf(", its definition %d:", d + 1);
      ForEachSegment(plan.definitions[static_cast<size_t>(d)].signature,
                     [&](const SignatureSegment& segment) {
                       // For each segment, prints its offset and where its fragment lies in the
                       // unseen text, or -1 when the fragment is absent.
                       const size_t at = unseen[u].text.find(segment.fragment);
                       std::printf(" %d/%lld", segment.offset,
                                   at == std::string::npos ? -1LL : static_cast<long long>(at));
                       return true;
                     });
      std::printf("\n");
    }
  }

  Row("nearest learned sample (Jaccard of", "unseen", "detected:", "detected:");
  Row("8-byte shingles, normalised texts)", "spam", runs[0].name, runs[1].name);
  for (const Bucket& bucket : kBuckets) {
    size_t total = 0, caught[2] = {0, 0};
    for (size_t u = 0; u < unseen.size(); ++u) {
      // The same half-open test as in Bucket, so no sample is counted in two buckets.
      if (nearest[u].jaccard < bucket.from || nearest[u].jaccard >= bucket.to) continue;
      ++total;
      for (int r = 0; r < 2; ++r) caught[r] += runs[r].unseenCaught[u];
    }
    Row(bucket.label, std::to_string(total), Share(caught[0], total), Share(caught[1], total));
  }
  size_t caughtAll[2] = {0, 0};
  for (int r = 0; r < 2; ++r) {
    for (bool c : runs[r].unseenCaught) caughtAll[r] += c;
  }
  Row("all unseen spam", std::to_string(unseen.size()), Share(caughtAll[0], unseen.size()),
      Share(caughtAll[1], unseen.size()));
  Row("learned samples", std::to_string(learned.size()),
      Share(runs[0].learnedCaught, learned.size()), Share(runs[1].learnedCaught, learned.size()));
  Row(options.holdOutHam ? "ham flagged (held out from learning)" : "ham flagged",
      std::to_string(testHam.size()), std::to_string(runs[0].hamFlagged),
      std::to_string(runs[1].hamFlagged));
  Row("definitions", "", std::to_string(runs[0].definitions), std::to_string(runs[1].definitions));
  // The per-sample run forms no campaigns, hence the dash.
  Row("campaigns", "", "-", std::to_string(runs[1].campaigns));
  char seconds[2][32];
  for (int r = 0; r < 2; ++r)
    std::snprintf(seconds[r], sizeof seconds[r], "%.2f s", runs[r].seconds);
  Row("learning time (normalised texts)", "", seconds[0], seconds[1]);
  std::fflush(stdout);
  return 0;
}

}  // namespace sigspam::server
