// Reply grammar: the tokeniser, the field conversions of definition,
// blocked-IP and omission records, date conversion, removal records and
// range replies, including fields too long for the conversion buffers.
#include "update/reply_records.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "storage/storage_error.h"

namespace sigspam {
namespace {

using Tokens = std::vector<std::string>;

// Midnight local time of the given day, with the daylight-saving flag 0.
int32_t LocalMidnight(int year, int month, int day) {
  // Zero-initialised, so hours, minutes and seconds are 0 and the result is midnight.
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  // With the flag 0, mktime treats the time as standard time instead of deciding daylight saving
  // itself.
  calendar.tm_isdst = 0;
  return static_cast<int32_t>(std::mktime(&calendar));
}

// Splits a record into the field list the converters take.
Tokens Fields(const std::string& record) {
  Tokens fields;
  SplitFields(record, &fields);
  return fields;
}

struct TokenizeCase {
  std::string text;
  std::string delimiter;
  Tokens expected;
};

TEST(TokenizeTest, SplitsAtEveryWholeDelimiterAndDropsTheTail) {
  // A token ends at each whole delimiter, and text after the last one is dropped. Adjacent
  // delimiters give empty tokens: "1,,3," yields "1", "" and "3", and the call returns 3. An empty
  // delimiter yields nothing.
  const TokenizeCase cases[] = {
      {"a{[]}b{[]}", "{[]}", {"a", "b"}},
      {"a{[]}b", "{[]}", {"a"}},
      {"12{[]}34", "{[]}", {"12"}},
      {"{[]}{[]}", "{[]}", {"", ""}},
      {"1,,3,", ",", {"1", "", "3"}},
      {"no delimiter", ",", {}},
      {"a{[}b{[]}", "{[]}", {"a{[}b"}},                        // only the whole delimiter counts
      {std::string("a\0b{[]}c{[]}", 12), "{[]}", {"a", "c"}},  // NUL ends a token
      {"a,b,", "", {}},
  };
  for (const TokenizeCase& c : cases) {
    // Pre-filled so the test shows the output list is replaced, not appended to.
    Tokens tokens = {"stale"};
    EXPECT_EQ(Tokenize(c.text, c.delimiter, &tokens), static_cast<int>(c.expected.size()))
        << c.text;
    EXPECT_EQ(tokens, c.expected) << c.text;
  }
}

TEST(ConvertDefinitionTest, ConvertsTheSevenFields) {
  DefinitionFields fields;
  // The date field keeps its full text in dateText, while time is midnight of the part before the
  // first space.
  ASSERT_TRUE(ConvertValues(Fields("42,^@^viagra~|~,3,4,5,6,2006-01-05 12:00 extra"), &fields));
  EXPECT_EQ(fields.id, 42);
  EXPECT_EQ(fields.signature, "^@^viagra~|~");
  EXPECT_EQ(fields.attribute1, 3);
  EXPECT_EQ(fields.attribute2, 4);
  EXPECT_EQ(fields.attribute3, 5);
  EXPECT_EQ(fields.attribute4, 6);
  EXPECT_EQ(fields.time, LocalMidnight(2006, 1, 5));
  EXPECT_EQ(fields.dateText, "2006-01-05 12:00 extra");

  // An empty ID field converts to 0 rather than being refused.
  ASSERT_TRUE(ConvertValues(Fields(",sig,0,0,0,0,2006-01-05"), &fields));
  EXPECT_EQ(fields.id, 0);  // an empty ID field passes
}

TEST(ConvertDefinitionTest, RefusesMalformedRecords) {
  const std::string longDigits(1024, '7');
  const std::string longDate = "2006-01-05" + std::string(118, '0');        // 128 characters
  const std::string longDateText = "2006-01-05 " + std::string(1013, 'x');  // 1024 characters
  // Each record is refused: wrong field count, a non-digit in a numeric field, a bad or empty
  // date, or a field one character too long for its buffer (1024 digits, a 128-character date
  // part, a 1024-character date field).
  const std::string records[] = {
      "1,sig,0,0,0,2006-01-05",          // six fields
      "1,sig,0,0,0,0,2006-01-05,extra",  // eight fields
      "1,sig,0,0,1a,0,2006-01-05",       // non-digit attribute
      "1x,sig,0,0,0,0,2006-01-05",       // non-digit ID
      "-1,sig,0,0,0,0,2006-01-05",       // sign is not a digit
      "1,sig,0,0,0,0,2006/01/05",        // bad date
      "1,sig,0,0,0,0,",                  // empty date
      "1,sig,0,0,0,0, 2006-01-05",       // date part before the space is empty
      longDigits + ",sig,0,0,0,0,2006-01-05",
      "1,sig," + longDigits + ",0,0,0,2006-01-05",
      "1,sig,0,0,0,0," + longDate,
      "1,sig,0,0,0,0," + longDateText,
  };
  for (const std::string& record : records) {
    DefinitionFields fields;
    // Only the start of the record goes into the failure message, since some records are over 1000
    // characters.
    EXPECT_FALSE(ConvertValues(Fields(record), &fields)) << record.substr(0, 60);
  }
}

TEST(ConvertDefinitionTest, LongestFieldsThatFitTheBuffersConvert) {
  // These are one character under the refused lengths: 1023 digits and a 127-character date part
  // both convert.
  const std::string digits(1023, '0');
  const std::string datePart = "2006-01-05" + std::string(117, '0');  // 127 characters
  DefinitionFields fields;
  EXPECT_TRUE(ConvertValues(Fields(digits + ",s,1,2,3,4,2006-01-05"), &fields));
  // The day is the first two characters after the second "-".
  ASSERT_TRUE(ConvertValues(Fields("1,s,1,2,3,4," + datePart), &fields));
  // The 117 zeros after "05" do not change the day.
  EXPECT_EQ(fields.time, LocalMidnight(2006, 1, 5));
}

TEST(ConvertIpTest, ConvertsAndRefusesAsTheGrammarSays) {
  struct Case {
    std::string record;
    bool converts;
    bool idMessage;
  };
  const Case cases[] = {
      {"7,10.0.0.1,2006-01-05 13:45:00", true, false}, {"0,10.0.0.1,2006-01-05", false, true},
      {",10.0.0.1,2006-01-05", false, true},           {"7,127.0.0.1,2006-01-05", false, false},
      {"x7,10.0.0.1,2006-01-05", false, false},        {"7,10.0.0.1", false, false},
      {"7,10.0.0.1,2006-01-05,x", false, false},       {"7,10.0.0.1,05.01.2006", false, false},
  };
  for (const Case& c : cases) {
    IpFields fields;
    // Starts empty, so a refusal that writes no message is seen as "".
    char errorText[1024] = "";
    EXPECT_EQ(ConvertValues(Fields(c.record), &fields, errorText, sizeof(errorText)), c.converts)
        << c.record;
    EXPECT_EQ(std::string(errorText),
              c.idMessage ? "ConvertValues: atoi couldn't convert ID string" : "")
        << c.record;
  }
  IpFields fields;
  char errorText[1024] = "";
  ASSERT_TRUE(ConvertValues(Fields("7,10.0.0.1,2006-01-05 13:45:00"), &fields, errorText,
                            sizeof(errorText)));
  EXPECT_EQ(fields.id, 7);
  EXPECT_EQ(fields.address, "10.0.0.1");
  EXPECT_EQ(fields.time, LocalMidnight(2006, 1, 5));
  EXPECT_EQ(fields.dateText, "2006-01-05 13:45:00");
}

TEST(ConvertTimeTest, IgnoresWhiteSpaceAndNormalisesOutOfRangeValues) {
  const int32_t reference = LocalMidnight(2006, 1, 5);
  // White space anywhere is removed first, so " 2006-1-5\r\n" and "2 0 0 6 -\t01-05" both become
  // the 5 January 2006 date. Single-digit months and days are accepted.
  EXPECT_EQ(ConvertTime(" 2006-1-5\r\n"), reference);
  EXPECT_EQ(ConvertTime("2006-01-05"), reference);
  EXPECT_EQ(ConvertTime("2 0 0 6 -\t01-05"), reference);
  EXPECT_EQ(ConvertTime("2006-01-0599"), reference);  // characters after the day are ignored
  // Out-of-range values roll over as mktime normalises them: month 13 of 2006 is January 2007, and
  // day 0 of March is 28 February.
  EXPECT_EQ(ConvertTime("2006-13-01"), LocalMidnight(2007, 1, 1));
  EXPECT_EQ(ConvertTime("2006-03-00"), LocalMidnight(2006, 2, 28));
}

TEST(ConvertTimeTest, FailuresAndTheirMessages) {
  struct Case {
    std::string text;
    const char* message;  // null: no message
  };
  const Case cases[] = {
      {"", nullptr},
      {" \r\n\t", nullptr},
      {"2006/01/05", "ConvertTime: time string doesn't have valid format"},
      {"2006-01", "ConvertTime: time string doesn't have valid format"},
      {"2006-01-05-", "ConvertTime: time string doesn't have valid format"},
      {"20061-01-05", "ConvertTime: time string doesn't have valid format"},
      {"2006-011-05", "ConvertTime: time string doesn't have valid format"},
      {"2006-01-05" + std::string(246, '0'), "ConvertTime: string is too long"},
  };
  for (const Case& c : cases) {
    // A known earlier message, so a failure that writes none leaves "before".
    SetStorageError("before");
    // The length limit counts characters after white space is removed: 256 ("2006-01-05" plus 246
    // zeros) is too long, and 255 still converts.
    EXPECT_EQ(ConvertTime(c.text), -1) << c.text.substr(0, 20);
    EXPECT_EQ(StorageErrorText(), c.message == nullptr ? "before" : c.message)
        << c.text.substr(0, 20);
  }
  // 255 characters after white space removal still convert.
  EXPECT_EQ(ConvertTime("2006-01-05" + std::string(245, '0')), LocalMidnight(2006, 1, 5));
}

TEST(OmissionRecordTest, NeedsSevenFieldsWithNumericFirstAndThird) {
  OmissionFields omission;
  // Text fields are kept with their case and spaces. Fields after the seventh are ignored. Fewer
  // than seven fields, or a non-numeric first or third field, are refused.
  ASSERT_TRUE(ConvertOmission(Fields("3,a,4,b,C,Omit Me,e"), &omission));
  EXPECT_EQ(omission.id, 3);
  EXPECT_EQ(omission.firstText, "a");
  EXPECT_EQ(omission.number, 4);
  EXPECT_EQ(omission.secondText, "b");
  EXPECT_EQ(omission.thirdText, "C");
  EXPECT_EQ(omission.omittedText, "Omit Me");
  EXPECT_EQ(omission.fifthText, "e");
  EXPECT_TRUE(ConvertOmission(Fields("3,a,4,b,c,d,e,ignored"), &omission));
  EXPECT_FALSE(ConvertOmission(Fields("3,a,4,b,c,d"), &omission));
  EXPECT_FALSE(ConvertOmission(Fields("3x,a,4,b,c,d,e"), &omission));
  EXPECT_FALSE(ConvertOmission(Fields("3,a,four,b,c,d,e"), &omission));
}

TEST(RemovalRecordTest, RemovalIdAndIdList) {
  struct Case {
    std::string record;
    bool hasRemovalId;
    int32_t removalId;
    Tokens ids;
  };
  // Text before the first comma is the removal ID only when it is non-empty. "x" still counts as
  // present but reads as 0. The rest splits at "|", and unlike Tokenize a trailing "|" or an empty
  // rest gives an empty last ID.
  const Case cases[] = {
      {"55,3|9|", true, 55, {"3", "9", ""}},
      {"40,7|8", true, 40, {"7", "8"}},
      {"3|9", false, 0, {"3", "9"}},
      {",3|9", false, 0, {"3", "9"}},
      {"41,", true, 41, {""}},
      {"x,5", true, 0, {"5"}},
  };
  for (const Case& c : cases) {
    RemovalRecord removal;
    ParseRemovalRecord(c.record, &removal);
    EXPECT_EQ(removal.hasRemovalId, c.hasRemovalId) << c.record;
    EXPECT_EQ(removal.removalId, c.removalId) << c.record;
    EXPECT_EQ(removal.ids, c.ids) << c.record;
  }
}

TEST(IdRangeTest, MaximumThenMinimum) {
  struct Case {
    std::string body;
    int32_t maximum;
    int32_t minimum;
  };
  // The first number is the maximum and the second the minimum. A missing minimum reads as 0 and a
  // third number is ignored. 99999999999 is clamped to INT32_MAX, and an empty body gives 0 and 0.
  const Case cases[] = {
      {"1200,300", 1200, 300},         {"1200,0", 1200, 0}, {"1200", 1200, 0}, {"1,2,3", 1, 2},
      {"99999999999,5", INT32_MAX, 5}, {"", 0, 0},
  };
  for (const Case& c : cases) {
    const IdRange range = ParseIdRange(c.body);
    EXPECT_EQ(range.maximum, c.maximum) << c.body;
    EXPECT_EQ(range.minimum, c.minimum) << c.body;
  }
}

}  // namespace
}  // namespace sigspam
