/*
 * Writes stored rows as the comma-separated record lines of the replies, each ending in
 * kRecordTerminator, and measures a definition or omission record without building it. The length
 * functions count exactly the pieces the append functions write, so the two must change together.
 */
#include "server/records/reply_text.h"

#include <charconv>

namespace sigspam::server {
namespace {

void AppendInt(int64_t value, std::string* out) {
  // 24 chars hold any int64 (19 digits and a sign), so to_chars cannot fail and its error code is
  // ignored.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  out->append(digits, end);
}

size_t IntLength(int64_t value) {
  char digits[24];
  return static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

}  // namespace

void AppendDefinitionRecord(const DefinitionRow& row, std::string* out) {
  AppendInt(row.id, out);
  out->push_back(',');
  out->append(row.signature);
  for (int32_t attribute : row.attributes) {
    out->push_back(',');
    AppendInt(attribute, out);
  }
  out->push_back(',');
  out->append(row.dateText);
  out->append(kRecordTerminator);
}

void AppendBlockedIpRecord(const BlockedIpRow& row, std::string* out) {
  AppendInt(row.id, out);
  out->push_back(',');
  out->append(row.address);
  out->push_back(',');
  out->append(row.dateText);
  out->append(kRecordTerminator);
}

void AppendRemovalRecord(const RemovalRow& row, std::string* out) {
  AppendInt(row.removalId, out);
  out->push_back(',');
  // IDs are joined by '|'; an empty list leaves just the removal ID and a comma before the
  // terminator.
  for (size_t i = 0; i < row.ids.size(); ++i) {
    if (i > 0) out->push_back('|');
    AppendInt(row.ids[i], out);
  }
  out->append(kRecordTerminator);
}

void AppendOmissionRecord(const OmissionRow& row, std::string* out) {
  AppendInt(row.id, out);
  out->push_back(',');
  out->append(row.firstText);
  out->push_back(',');
  AppendInt(row.number, out);
  // The number sits between the first and second texts, so only the last four texts share this
  // loop.
  for (const std::string* text :
       {&row.secondText, &row.thirdText, &row.omittedText, &row.fifthText}) {
    out->push_back(',');
    out->append(*text);
  }
  out->append(kRecordTerminator);
}

size_t DefinitionRecordLength(const DefinitionRow& row) {
  // 6 counts the commas between seven fields; sizeof less one drops the array's closing NUL. Id
  // 12, a 3-byte signature, attributes 1,2,3,4 and a 10-byte date give 2+3+10+6+4 = 25 plus the
  // terminator.
  size_t length = IntLength(row.id) + row.signature.size() + row.dateText.size() + 6 +
                  sizeof(kRecordTerminator) - 1;
  for (int32_t attribute : row.attributes) length += IntLength(attribute);
  return length;
}

size_t OmissionRecordLength(const OmissionRow& row) {
  return IntLength(row.id) + IntLength(row.number) + row.firstText.size() + row.secondText.size() +
         row.thirdText.size() + row.omittedText.size() + row.fifthText.size() + 6 +
         sizeof(kRecordTerminator) - 1;
}

std::string RangeReply(int32_t maximum, int32_t minimum) {
  // Values below 1 become 1, so the text is at least three characters: 0 and -5 give "1,1".
  if (maximum < 1) maximum = 1;
  if (minimum < 1) minimum = 1;
  std::string text;
  AppendInt(maximum, &text);
  text.push_back(',');
  AppendInt(minimum, &text);
  if (text.size() > 3) return text;
  // Only "m,n" with two single digits is this short.
  text = "000";
  AppendInt(maximum, &text);
  text += ",000";
  AppendInt(minimum, &text);
  return text;
}

}  // namespace sigspam::server
