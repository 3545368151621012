// `sigspam-server learn` on corpus messages: what it stores matches its
// sample under the engine's normaliser and matcher, and no ham message.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "server/admin/message_normalizing.h"
#include "server/admin/validation.h"
#include "server/server_fixtures.h"
#include "support/corpus.h"

namespace sigspam::testing {
namespace {

// Whether `signature`, as the only definition, matches `text`.
bool Matches(const std::string& signature, const std::string& text) {
  DefinitionStore store;
  const int64_t now = std::time(nullptr);
  store.Add(static_cast<double>(now), 1, signature, 0, 0, "today", now);
  std::string resultList;
  int id = 0;
  return MatchDefinitions(store, text, 5, &resultList, &id);
}

std::string Normalized(const std::string& path) {
  std::string text, reason;
  EXPECT_TRUE(server::NormalizeMessage(ReadFileBytes(path), &text, &reason))
      << path << ": " << reason;
  return text;
}

TEST(Learn, StoresDefinitionsThatMatchTheirSampleAndNoHam) {
  SIGSPAM_REQUIRE_CORPUS();
  const std::vector<std::string> spam = CorpusFiles("spam");
  const std::vector<std::string> hamFiles = CorpusFiles("ham");
  // A slice of the ham keeps the test fast; the fragments avoid it.
  TempDir hamDir;
  std::vector<std::string> ham(hamFiles.begin(),
                               hamFiles.begin() + std::min<size_t>(300, hamFiles.size()));
  for (const std::string& file : ham) {
    std::filesystem::copy_file(file, hamDir.File(std::filesystem::path(file).filename().string()));
  }
  const std::vector<std::string> samples = {spam[3], spam[200], spam[900]};

  TestDatabase database("sqlite");
  std::vector<std::string> args = {"--database", database.location(), "learn"};
  args.insert(args.end(), samples.begin(), samples.end());
  args.insert(args.end(), {"--ham", hamDir.path()});
  const CommandResult result = RunServerCommand(args);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("ham messages read: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("definitions stored: "), std::string::npos) << result.out;

  const CommandResult listed =
      RunServerCommand({"--database", database.location(), "definitions", "list"});
  ASSERT_EQ(listed.exitCode, 0);
  std::vector<std::string> signatures;
  for (size_t start = 0, end; (end = listed.out.find("{[]}\n", start)) != std::string::npos;
       start = end + 5) {
    const std::string record = listed.out.substr(start, end - start);
    const size_t first = record.find(','), last = record.rfind(',');
    signatures.push_back(record.substr(first + 1, record.find(',', first + 1) - first - 1));
    EXPECT_EQ(record.substr(last + 1), server::TodayDateText());
  }
  ASSERT_FALSE(signatures.empty()) << result.out;

  std::vector<std::string> hamTexts;
  for (const std::string& file : ham) hamTexts.push_back(Normalized(file));
  for (const std::string& signature : signatures) {
    // 3 to 6 fragments of 8 to 24 bytes.
    size_t segments = 0;
    for (size_t at = signature.find("~|~"); at != std::string::npos;
         at = signature.find("~|~", at + 3))
      ++segments;
    EXPECT_GE(segments, 3u) << signature;
    EXPECT_LE(segments, 6u) << signature;
    int matchedSamples = 0;
    for (const std::string& sample : samples)
      matchedSamples += Matches(signature, Normalized(sample));
    EXPECT_EQ(matchedSamples, 1) << signature;
    for (size_t i = 0; i < hamTexts.size(); ++i)
      EXPECT_FALSE(Matches(signature, hamTexts[i])) << ham[i];
  }
}

TEST(Learn, ReportsSamplesItCannotUse) {
  TempDir dir;
  const std::string tiny = dir.File("tiny.eml");
  std::ofstream(tiny) << "From: a@example.com\r\nTo: b@example.com\r\nSubject: hi\r\n\r\nhello\r\n";
  TestDatabase database("sqlite");
  const CommandResult result = RunServerCommand({"--database", database.location(), "learn", tiny});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("skipped " + tiny + ": "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("definitions stored: 0 of 1 samples"), std::string::npos) << result.out;
  EXPECT_EQ(RunServerCommand({"--database", database.location(), "definitions", "list"}).out, "");
}

}  // namespace
}  // namespace sigspam::testing
