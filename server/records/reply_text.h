// The plain text of the service's replies, in the record grammar the
// engine's update workers read: fields separated by ",", every record
// ended by "{[]}", removal ID lists separated by "|". Encoding (the buffer
// transform and Base64) happens later, on the whole text.
#ifndef SIGSPAM_SERVER_RECORDS_REPLY_TEXT_H_
#define SIGSPAM_SERVER_RECORDS_REPLY_TEXT_H_

#include <cstddef>
#include <string>

#include "server/records/records.h"

namespace sigspam::server {

inline constexpr char kRecordTerminator[] = "{[]}";

// The engine reads a whole HTTP reply (status line, headers and body) into
// a buffer that must stay below 1,047,552 bytes, and decodes at most
// 1,299,998 Base64 characters. Keeping the Base64 body at or below
// 1,040,000 characters leaves room for the headers; that is 780,000 bytes
// of plain reply text.
inline constexpr size_t kMaxEncodedBodyBytes = 1040000;
inline constexpr size_t kMaxPlainReplyBytes = kMaxEncodedBodyBytes / 4 * 3;

// Longest single record the server accepts for storage, so that every
// page holds at least one record and stays far below the reply limit.
inline constexpr size_t kMaxRecordBytes = 65536;

// Largest number of IDs in one removal record; larger removals are split
// into several records so that no record comes near the reply limit.
inline constexpr size_t kMaxIdsPerRemovalRecord = 1000;

// Each appends one terminated record to *out.
void AppendDefinitionRecord(const DefinitionRow& row, std::string* out);
void AppendBlockedIpRecord(const BlockedIpRow& row, std::string* out);
void AppendRemovalRecord(const RemovalRow& row, std::string* out);
void AppendOmissionRecord(const OmissionRow& row, std::string* out);

// Length of the record AppendDefinitionRecord / AppendOmissionRecord would
// write, for the size checks of imports.
size_t DefinitionRecordLength(const DefinitionRow& row);
size_t OmissionRecordLength(const OmissionRow& row);

// The range reply "max,min". The engine takes a reply of three characters
// or fewer for a status number, so a short pair is padded with leading
// zeros ("0009,0001"), which its decimal conversion reads unchanged.
// Values below 1 are sent as 1: the engine treats 0 as a failed query.
std::string RangeReply(int32_t maximum, int32_t minimum);

// The status reply for a query without a valid service key.
inline constexpr char kInvalidKeyReply[] = "-1";

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_RECORDS_REPLY_TEXT_H_
