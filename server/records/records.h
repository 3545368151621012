// The rows the definitions server stores and serves. Their text fields are
// byte strings: signatures and omission texts are written against the
// engine's normalised text, which is single-byte (Windows-1252), so they
// are never assumed to be UTF-8.
#ifndef SIGSPAM_SERVER_RECORDS_RECORDS_H_
#define SIGSPAM_SERVER_RECORDS_RECORDS_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "update/reply_records.h"

namespace sigspam::server {

// One spam definition, served as the seven-field definition record.
struct DefinitionRow {
  int32_t id = 0;  // 0 before the store assigns one
  std::string signature;
  std::array<int32_t, 4> attributes{};
  std::string dateText;  // "YYYY-MM-DD", optionally a space and more text
};

// One blocked sender address, served as the three-field blocked-IP record.
struct BlockedIpRow {
  int32_t id = 0;       // 0 before the store assigns one
  std::string address;  // dotted IPv4
  std::string dateText;
};

// One removal record: the engines delete `ids` and move their removal
// position to `removalId`.
struct RemovalRow {
  int32_t removalId = 0;
  std::vector<int32_t> ids;
};

// One omission rule, served as the seven-field omission record: the very
// fields the engine converts it into. Only `omittedText` changes what the
// engine does (it is cut out of every message); the other fields are
// carried as given.
using OmissionRow = OmissionFields;

// The values of the two range replies.
struct IdRanges {
  int32_t definitionMax = 0;              // highest definition ID issued
  int32_t definitionRemovalPosition = 0;  // highest definition removal ID
  int32_t ipMax = 0;
  int32_t ipRemovalPosition = 0;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_RECORDS_RECORDS_H_
