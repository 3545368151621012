// Import files: both forms, and every refusal naming its line.
#include "server/admin/import_parsing.h"

#include <gtest/gtest.h>

namespace sigspam::server {
namespace {

TEST(DefinitionImport, ReadsRecordFilesAsTheListCommandWritesThem) {
  Parsed<DefinitionRow> parsed;
  const std::string text =
      "\n  12,10^@^cheap~|~,1,2,3,4,2006-01-05{[]}\r\n"
      ",40^@^pills~|~,0,0,0,0,2037-12-31 13:45:00{[]}0,5^@^x\xe9y~|~,0,0,0,0,2024-02-29{[]}\n";
  ASSERT_TRUE(ParseDefinitionImport(text, ImportFormat::kAuto, &parsed).ok());
  // A blank line yields no row, so three records give three rows.
  ASSERT_EQ(parsed.rows.size(), 3u);
  EXPECT_EQ(parsed.rows[0].id, 12);
  EXPECT_EQ(parsed.rows[0].attributes[3], 4);
  EXPECT_EQ(parsed.rows[1].id, 0);  // the store assigns it
  EXPECT_EQ(parsed.rows[1].dateText, "2037-12-31 13:45:00");
  EXPECT_EQ(parsed.rows[2].signature, "5^@^x\xe9y~|~");
  // Each row's 1-based input line is kept beside the rows, in the same order, so later messages
  // about a row can name where it came from.
  EXPECT_EQ(parsed.lines, (std::vector<int>{2, 3, 3}));
}

TEST(DefinitionImport, ReadsJsonLinesWithSingleByteTexts) {
  Parsed<DefinitionRow> parsed;
  const std::string text =
      "{\"signature\": \"10^@^caf\xc3\xa9~|~\", \"date\": \"2024-05-01\", \"attributes\": "
      "[1,2,3,4]}\n"
      "\n"
      "{\"id\": 9, \"signature\": \"3^@^abc~|~\"}\n";
  ASSERT_TRUE(ParseDefinitionImport(text, ImportFormat::kAuto, &parsed).ok());
  ASSERT_EQ(parsed.rows.size(), 2u);
  EXPECT_EQ(parsed.rows[0].signature, "10^@^caf\xe9~|~");  // U+00E9 is the byte 0xE9
  EXPECT_EQ(parsed.rows[0].attributes[1], 2);
  EXPECT_EQ(parsed.rows[1].id, 9);
  EXPECT_EQ(parsed.rows[1].dateText.size(), 10u);  // today
  EXPECT_EQ(parsed.lines, (std::vector<int>{1, 3}));
}

// One refusal case. The lambda at the end of the instantiation turns `name` into the test's
// suffix. `expected` is matched as a substring, so the wording after it can change freely.
struct Refusal {
  const char* name;
  std::string text;
  const char* expected;  // part of the message, with its line
};

class DefinitionImportRefusal : public ::testing::TestWithParam<Refusal> {};

// Only the failure and the substring are checked; what `parsed` holds after a refusal is not.
TEST_P(DefinitionImportRefusal, NamesTheLine) {
  Parsed<DefinitionRow> parsed;
  const Status s = ParseDefinitionImport(GetParam().text, ImportFormat::kAuto, &parsed);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find(GetParam().expected), std::string::npos) << s.message();
}

const std::string kGood = "1,10^@^cheap~|~,0,0,0,0,2024-01-01{[]}\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DefinitionImportRefusal,
    ::testing::Values(
        Refusal{"SixFields", kGood + "2,10^@^a~|~,0,0,0,2024-01-01{[]}\n",
                "line 2: definition record has 6 fields"},
        Refusal{"LetterInNumber", kGood + kGood + "3,10^@^a~|~,0,1a,0,0,2024-01-01{[]}",
                "line 3: attribute \"1a\""},
        Refusal{"OffsetZero", "4,0^@^abc~|~,0,0,0,0,2024-01-01{[]}",
                "line 1: signature segment 1: offset"},
        Refusal{"NoSeparator", "4,10abc~|~,0,0,0,0,2024-01-01{[]}",
                "line 1: signature segment 1 has no \"^@^\""},
        Refusal{"TextAfterLastSegment", "4,10^@^abc~|~20^@^d,0,0,0,0,2024-01-01{[]}",
                "line 1: signature segment 2 does not end"},
        Refusal{"NotADay", kGood + "5,10^@^a~|~,0,0,0,0,2023-02-29{[]}",
                "line 2: date \"2023-02-29\""},
        Refusal{"SlashDate", "5,10^@^a~|~,0,0,0,0,2006/01/05{[]}",
                "line 1: date \"2006/01/05\" is not of the form"},
        Refusal{"YearBeyond32Bits", "5,10^@^a~|~,0,0,0,0,2040-01-01{[]}",
                "line 1: date \"2040-01-01\": the year"},
        Refusal{"MissingTerminator", kGood + "6,10^@^a~|~,0,0,0,0,2024-01-01",
                "line 2: record without the terminator"},
        Refusal{"RecordOverTwoLines", kGood + "7,10^@^a~|~,0,0,\n0,0,2024-01-01{[]}",
                "line 2: record runs over"},
        Refusal{"DuplicateId", kGood + "\n" + kGood,
                "line 3: duplicate record ID 1 (also on line 1)"},
        Refusal{"IdTooLarge", "2147483648,10^@^a~|~,0,0,0,0,2024-01-01{[]}",
                "line 1: record ID \"2147483648\""},
        Refusal{"JsonNotAnObject", "{\"signature\": \"10^@^a~|~\"}\n[1]\n",
                "line 2: not a JSON object"},
        Refusal{"JsonUnknownMember", "{\"signature\": \"10^@^a~|~\", \"sig\": 1}",
                "line 1: unknown member \"sig\""},
        Refusal{"JsonWideCharacter", "\n{\"signature\": \"10^@^\xe2\x82\xac~|~\"}",
                "line 2: \"signature\": text holds"},
        Refusal{"JsonComma", "{\"signature\": \"10^@^a,b~|~\"}",
                "line 1: signature contains a comma"},
        Refusal{"JsonMissingSignature", "{\"id\": 3}", "line 1: \"signature\" is missing"},
        Refusal{"JsonBadAttributes", "{\"signature\": \"10^@^a~|~\", \"attributes\": [1,2]}",
                "line 1: \"attributes\" must be"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DefinitionImport, ReportsEveryBadLineNotOnlyTheFirst) {
  Parsed<DefinitionRow> parsed;
  const Status s = ParseDefinitionImport("x{[]}\n1,10^@^a~|~,0,0,0,0,2024-01-01{[]}\ny{[]}\n",
                                         ImportFormat::kRecords, &parsed);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("line 1:"), std::string::npos);
  EXPECT_NE(s.message().find("line 3:"), std::string::npos);
  EXPECT_EQ(s.message().find("line 2:"), std::string::npos);
}

TEST(DefinitionCheck, RefusesNumbersTheRecordGrammarCannotCarry) {
  // The single-item admin commands take numbers from the command line,
  // where a minus sign gets through; the engine's reader takes digits only.
  DefinitionRow row{0, "10^@^abc~|~", {0, 0, 0, 0}, "2024-01-01"};
  // A zero ID and zero attributes pass, so only the sign is being refused below.
  EXPECT_TRUE(CheckDefinition(row).ok());
  row.attributes[2] = -1;
  EXPECT_FALSE(CheckDefinition(row).ok());
  row.attributes[2] = 0;
  row.id = -4;
  EXPECT_FALSE(CheckDefinition(row).ok());
  EXPECT_FALSE(CheckBlockedIp({-1, "10.0.0.1", "2024-01-01"}).ok());
}

// Blocked-IP records have three fields: ID, address and date. The address must be four dotted
// decimal numbers, each within 0..255, with no leading zero. The loopback and broadcast addresses
// are refused, and a repeated address is reported on the line where it repeats.
TEST(BlockedIpImport, RefusesAddressesTheEngineWouldReadDifferently) {
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {"1,10.0.0.1,2024-01-01{[]}2,10.0.0.1,2024-01-01{[]}",
       "line 1: address 10.0.0.1 is listed twice"},
      {"1,010.0.0.1,2024-01-01{[]}", "not a dotted IPv4 address"},  // octal to the engine
      {"1,10.1,2024-01-01{[]}", "not a dotted IPv4 address"},
      {"1,127.0.0.1,2024-01-01{[]}", "127.0.0.1 cannot be blocked"},
      {"1,255.255.255.255,2024-01-01{[]}", "255.255.255.255 cannot be blocked"},
      {"1,10.0.0.1{[]}", "blocked-IP record has 2 fields"},
      {"{\"address\": \"10.0.0.300\"}", "not a dotted IPv4 address"},
  };
  for (const auto& c : cases) {
    Parsed<BlockedIpRow> parsed;
    const Status s = ParseBlockedIpImport(c.text, ImportFormat::kAuto, &parsed);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.message().find(c.expected), std::string::npos) << s.message();
  }
  // `parsed` is reused below; each parse call is given it again.
  Parsed<BlockedIpRow> parsed;
  // A record line inside a JSON-lines file is not JSON.
  EXPECT_FALSE(ParseBlockedIpImport("{\"address\": \"192.0.2.7\"}\n0,10.0.0.1,2024-01-01{[]}",
                                    ImportFormat::kJsonLines, &parsed)
                   .ok());
  // Under kAuto the same record line that kJsonLines refused is read in the record form.
  ASSERT_TRUE(
      ParseBlockedIpImport("5,192.0.2.7,2024-01-01{[]}", ImportFormat::kAuto, &parsed).ok());
  EXPECT_EQ(parsed.rows[0].address, "192.0.2.7");
}

// An omission row given without "id" reads as ID 1 here, while an explicit "id" of 40 is kept.
// "Click Here" keeps its case and space.
TEST(OmissionImport, KeepsTextsAsGivenAndBoundsTheWholeList) {
  Parsed<OmissionRow> parsed;
  ASSERT_TRUE(ParseOmissionImport(
                  "{\"omitted_text\": \"Click Here\"}\n{\"omitted_text\": \"x\", \"id\": 40}\n",
                  ImportFormat::kAuto, &parsed)
                  .ok());
  ASSERT_EQ(parsed.rows.size(), 2u);
  EXPECT_EQ(parsed.rows[0].id, 1);
  EXPECT_EQ(parsed.rows[0].omittedText, "Click Here");
  EXPECT_EQ(parsed.rows[1].id, 40);

  // Omission records have seven fields, and the third is a number. A letter there, or only six
  // fields, is refused.
  ASSERT_TRUE(ParseOmissionImport("3,a,7,b,c,remove me,e{[]}", ImportFormat::kAuto, &parsed).ok());
  EXPECT_EQ(parsed.rows[0].number, 7);
  EXPECT_FALSE(ParseOmissionImport("3,a,x,b,c,d,e{[]}", ImportFormat::kAuto, &parsed).ok());
  EXPECT_FALSE(ParseOmissionImport("3,a,1,b,c,d{[]}", ImportFormat::kAuto, &parsed).ok());

  // The engine replaces its list from a single reply, so the list must fit one.
  std::string big;
  // Each of the 14 records carries 60000 bytes of text, more than 840000 bytes in all. The refusal
  // speaks of the whole list fitting "one reply", not of any single record.
  const std::string text(60000, 'z');
  for (int i = 0; i < 14; ++i) big += std::to_string(i) + ",,0,,," + text + ",{[]}\n";
  const Status s = ParseOmissionImport(big, ImportFormat::kRecords, &parsed);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("one reply"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace sigspam::server
