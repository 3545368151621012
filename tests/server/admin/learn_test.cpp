// `sigspam-server learn` on corpus messages: what it stores matches its
// sample under the engine's normaliser and matcher, and no ham message.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "server/admin/learn_plan.h"
#include "server/admin/message_normalizing.h"
#include "server/admin/validation.h"
#include "server/server_fixtures.h"
#include "support/corpus.h"

namespace sigspam::testing {
namespace {

// Whether `signature`, as the only definition, matches `text`.
bool Matches(const std::string& signature, const std::string& text) {
  // The store holds only `signature`, so MatchDefinitions' result says whether that one definition
  // matches `text`. `resultList` and `id` are outputs the call requires, and they are discarded.
  DefinitionStore store;
  const int64_t now = std::time(nullptr);
  store.Add(static_cast<double>(now), 1, signature, 0, 0, "today", now);
  std::string resultList;
  int id = 0;
  return MatchDefinitions(store, text, 5, &resultList, &id);
}

// Reads the file's raw bytes and normalises them as `learn` does. A failure is recorded with the
// path and reason, and whatever `text` holds is still returned.
std::string Normalized(const std::string& path) {
  std::string text, reason;
  EXPECT_TRUE(server::NormalizeMessage(ReadFileBytes(path), &text, &reason))
      << path << ": " << reason;
  return text;
}

// Needs the test corpus, with at least 901 spam files for spam[900].
TEST(Learn, StoresDefinitionsThatMatchTheirSampleAndNoHam) {
  SIGSPAM_REQUIRE_CORPUS();
  const std::vector<std::string> spam = CorpusFiles("spam");
  const std::vector<std::string> hamFiles = CorpusFiles("ham");
  // A slice of the ham keeps the test fast; the fragments avoid it.
  TempDir hamDir;
  // Only the first 300 ham files, or fewer when the corpus has fewer, are copied to the temporary
  // directory, so `--ham` reads exactly the set checked below.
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
  // Arguments in order: the database, the command, the three sample paths, then `--ham` with its
  // directory.
  const CommandResult result = RunServerCommand(args);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("ham messages read: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("definitions stored: "), std::string::npos) << result.out;

  const CommandResult listed =
      RunServerCommand({"--database", database.location(), "definitions", "list"});
  ASSERT_EQ(listed.exitCode, 0);
  std::vector<std::string> signatures;
  // Records in the list output end in "{[]}\n", which is why `start` moves 5 bytes past each
  // terminator. The signature is the second field, between the first and second commas. The date
  // is the text after the last comma, and learned definitions must carry today's.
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
    // 2 (a campaign's) to 6 fragments of 8 to 24 bytes.
    size_t segments = 0;
    // Every segment ends in "~|~", so counting them counts fragments; each search resumes 3 bytes
    // (the marker's length) further on.
    for (size_t at = signature.find("~|~"); at != std::string::npos;
         at = signature.find("~|~", at + 3))
      ++segments;
    EXPECT_GE(segments, 2u) << signature;
    EXPECT_LE(segments, 6u) << signature;
    int matchedSamples = 0;
    for (const std::string& sample : samples)
      matchedSamples += Matches(signature, Normalized(sample));
    // A stored definition must match exactly one of the three samples and none of the 300 ham
    // texts.
    EXPECT_EQ(matchedSamples, 1) << signature;
    for (size_t i = 0; i < hamTexts.size(); ++i)
      EXPECT_FALSE(Matches(signature, hamTexts[i])) << ham[i];
  }
}

// The body "hello" is too short to yield a definition. A skipped sample makes the exit code 1, and
// the list stays empty.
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

// Words of random letters, as many as asked, separated by spaces.
std::string RandomWords(size_t words, unsigned seed) {
  // Each word has 3 to 8 letters (3 + random() % 6), each followed by a space. The same seed
  // always gives the same text.
  std::mt19937 random(seed);
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    const size_t length = 3 + random() % 6;
    for (size_t c = 0; c < length; ++c) text += static_cast<char>('a' + random() % 26);
    text += ' ';
  }
  return text;
}

// Binary mode keeps the CRLF line ends byte for byte on every platform. Returns the path written.
std::string WriteMail(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary)
      << "From: sender@example.com\r\nTo: someone@example.org\r\nSubject: offer\r\n\r\n"
      << body << "\r\n";
  return path;
}

// Variant `v` of campaign `seed`: a greeting of its own length, then the
// campaign's five paragraphs, the third reworded in odd variants.
std::string CampaignMail(unsigned seed, unsigned v) {
  // Example: for seed 1 and v = 1, the greeting has 2 words from seed 1001. Paragraph p uses seed
  // 1 + p, shared by every variant, except paragraph 2 in odd variants, which takes seed 501. So
  // text common to all variants lies in paragraphs 0, 1, 3 and 4.
  std::string body = RandomWords(1 + v % 4, 1000 * seed + v) + "\r\n";
  for (unsigned p = 0; p < 5; ++p)
    body +=
        (p == 2 && v % 2 ? RandomWords(14, 500 * seed + v) : RandomWords(14, seed + p)) + "\r\n";
  return body;
}

// Counts "{[]}" terminators in the list output, advancing 4 bytes (the terminator's length) each
// time.
size_t StoredDefinitions(const TestDatabase& database) {
  const std::string out =
      RunServerCommand({"--database", database.location(), "definitions", "list"}).out;
  size_t count = 0;
  for (size_t at = out.find("{[]}"); at != std::string::npos; at = out.find("{[]}", at + 4))
    ++count;
  return count;
}

TEST(Learn, LearnsACampaignOnceAndLaterSamplesExtendIt) {
  TempDir first, later, hamDir;
  for (unsigned v = 0; v < 4; ++v)
    WriteMail(first, "campaign" + std::to_string(v) + ".eml", CampaignMail(1, v));
  const std::string single = WriteMail(first, "single.eml", RandomWords(80, 77));
  WriteMail(hamDir, "ham1.eml", RandomWords(200, 5));
  WriteMail(hamDir, "ham2.eml", RandomWords(100, 6));

  TestDatabase database("sqlite");
  const CommandResult learned =
      RunServerCommand({"--database", database.location(), "learn", first.path(), "--ham",
                        hamDir.path(), "--report"});
  ASSERT_EQ(learned.exitCode, 0) << learned.out << learned.err;
  // The four variants form one campaign, whose definitions (one per
  // cover, at most two) each catch all four; the single sample gets one,
  // and a second from the definitions the campaign saved.
  size_t campaignDefinitions = 0;
  // The first search needs the full line, so the count is 0 unless some definition catches all
  // four. Later searches count every further "from campaign 1" line.
  for (size_t at = learned.out.find("from campaign 1 (catches 4 of 4 samples): 2 fragments");
       at != std::string::npos; at = learned.out.find("from campaign 1", at + 1))
    ++campaignDefinitions;
  EXPECT_GE(campaignDefinitions, 1u) << learned.out;
  EXPECT_LE(campaignDefinitions, 2u) << learned.out;
  // No campaign definition may cover just one variant.
  EXPECT_EQ(learned.out.find("catches 1 of 4"), std::string::npos) << learned.out;
  size_t singleDefinitions = 0;
  for (size_t at = learned.out.find("from " + single + ": 2 fragments"); at != std::string::npos;
       at = learned.out.find("from " + single + ": 2 fragments", at + 1))
    ++singleDefinitions;
  EXPECT_EQ(singleDefinitions, 2u) << learned.out;
  EXPECT_NE(learned.out.find("campaigns: 1 (4 samples); samples in no campaign: 1"),
            std::string::npos)
      << learned.out;
  const size_t stored = campaignDefinitions + singleDefinitions;
  // The stored total must stay within the share allowed for 5 samples.
  EXPECT_LE(stored, 5 * server::kDefinitionsPer100Samples / 100);
  EXPECT_NE(learned.out.find("definitions stored: " + std::to_string(stored) +
                             " of 5 samples in 1 campaigns"),
            std::string::npos)
      << learned.out;
  EXPECT_EQ(StoredDefinitions(database), stored);

  // New variants of the same campaign: the stored definition catches them,
  // nothing is added, and the report says which definition covers them.
  for (unsigned v = 4; v < 7; ++v)
    WriteMail(later, "campaign" + std::to_string(v) + ".eml", CampaignMail(1, v));
  // Variants 4 to 6 share the same paragraphs, so the first run's definitions catch them. The
  // counts below show all three reported as caught and the store unchanged.
  const CommandResult again = RunServerCommand({"--database", database.location(), "learn",
                                                later.path(), "--ham", hamDir.path(), "--report"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("definitions stored: 0 of 3 samples in 1 campaigns; 3 already caught"),
            std::string::npos)
      << again.out;
  size_t alreadyCaught = 0;
  for (size_t at = again.out.find("already caught by definition "); at != std::string::npos;
       at = again.out.find("already caught by definition ", at + 1))
    ++alreadyCaught;
  EXPECT_EQ(alreadyCaught, 3u) << again.out;
  EXPECT_NE(again.out.find("stored definition "), std::string::npos) << again.out;
  EXPECT_EQ(StoredDefinitions(database), stored);
}

// Each case fails a different check. The paths of b, c and d are only named by dir.File; their
// contents are written after the array. Exit code 1 follows from the skips, and each reason is
// looked for only within that sample's own "skipped" line.
TEST(Learn, BadSamplesGetNoDefinitionAndAClearLine) {
  TempDir dir, hamDir;
  const std::string hamBody = RandomWords(120, 9);
  WriteMail(hamDir, "ham.eml", hamBody);
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {WriteMail(dir, "a-empty-body.eml", ""), "the normalised text is empty"},
      {dir.File("b-empty-file.eml"), "the file is empty"},
      {dir.File("c-binary.eml"), "the file is binary"},
      {dir.File("d-huge.eml"), "more than the 8388608 a sample may have"},
      {WriteMail(dir, "e-like-ham.eml", hamBody), "is the same as a ham message's"},
      {WriteMail(dir, "f-tiny.eml", "hello"), "the normalised text has only 5 bytes"},
      {WriteMail(dir, "g-no-mail.eml", std::string(300, '7')), "no two distinctive"},
  };
  // A file holding only a line break counts as empty.
  std::ofstream(cases[1].path) << "\r\n";
  // The explicit length of 16 keeps the zero bytes, which would otherwise end the literal early.
  std::ofstream(cases[2].path, std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // 9 << 20 is 9437184 bytes of body, above the 8388608 limit named in the expected reason.
  std::ofstream(cases[3].path, std::ios::binary) << "Subject: big\r\n\r\n"
                                                 << std::string(9 << 20, 'a');
  TestDatabase database("sqlite");
  const CommandResult result = RunServerCommand(
      {"--database", database.location(), "learn", dir.path(), "--ham", hamDir.path()});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  for (const Case& c : cases) {
    const size_t line = result.out.find("skipped " + c.path + ": ");
    ASSERT_NE(line, std::string::npos) << c.path << "\n" << result.out;
    EXPECT_NE(result.out.substr(line, result.out.find('\n', line) - line).find(c.reason),
              std::string::npos)
        << result.out;
  }
  EXPECT_EQ(StoredDefinitions(database), 0u);
}

// The ham holds the 60 shared words after 30 of its own. The two samples differ only in a one-word
// greeting, so everything they share is ham text, and nothing at all may be stored.
TEST(Learn, ACampaignThatOnlySharesHamTextGetsNoCampaignDefinition) {
  TempDir dir, hamDir;
  const std::string shared = RandomWords(60, 11);
  WriteMail(hamDir, "ham.eml", RandomWords(30, 12) + shared);
  // One word of their own: too little for a definition of either alone.
  WriteMail(dir, "a.eml", RandomWords(1, 13) + shared);
  WriteMail(dir, "b.eml", RandomWords(1, 14) + shared);
  TestDatabase database("sqlite");
  const CommandResult result = RunServerCommand(
      {"--database", database.location(), "learn", dir.path(), "--ham", hamDir.path(), "--report"});
  EXPECT_NE(
      result.out.find("no campaign definition: the text its members share also occurs in ham"),
      std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("from campaign 1"), std::string::npos) << result.out;
  EXPECT_EQ(StoredDefinitions(database), 0u) << result.out;
}

}  // namespace
}  // namespace sigspam::testing
