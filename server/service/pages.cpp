/*
 * Turns one endpoint's query into reply text: each case calls its store query and, only on
 * success, writes record text. Paged endpoints pass `after` and `pageSize` through and trim the
 * page by byte size in AppendPage; the omission and range endpoints ignore both. The text is
 * cleared first, so a store error leaves it empty.
 */
#include "server/service/pages.h"

#include <vector>

#include "server/records/reply_text.h"

namespace sigspam::server {
namespace {

// Appends records while they fit the reply limit.
template <typename Row, typename Append>
void AppendPage(const std::vector<Row>& rows, Append append, std::string* text) {
  // Each record is built in a scratch string first, so it can be measured before it is appended.
  std::string record;
  for (const Row& row : rows) {
    record.clear();
    append(row, &record);
    // The first record that would overflow ends the page, even when later ones are shorter. The
    // page then stays a run of consecutive rows, and the engine resumes right after the last one
    // it received.
    if (text->size() + record.size() > kMaxPlainReplyBytes) break;
    text->append(record);
  }
}

}  // namespace

Status BuildReplyText(Store* store, Endpoint endpoint, int32_t after, int pageSize,
                      std::string* text) {
  text->clear();
  Status s;
  switch (endpoint) {
    case Endpoint::kNewDefinitions: {
      std::vector<DefinitionRow> rows;
      s = store->DefinitionsAfter(after, pageSize, &rows);
      if (s.ok()) AppendPage(rows, AppendDefinitionRecord, text);
      break;
    }
    case Endpoint::kNewBlockedIps: {
      std::vector<BlockedIpRow> rows;
      s = store->BlockedIpsAfter(after, pageSize, &rows);
      if (s.ok()) AppendPage(rows, AppendBlockedIpRecord, text);
      break;
    }
    case Endpoint::kRemovedDefinitions:
    case Endpoint::kRemovedBlockedIps: {
      std::vector<RemovalRow> rows;
      // Both removal endpoints share the row type and the record format; only the store query
      // differs.
      s = endpoint == Endpoint::kRemovedDefinitions
              ? store->DefinitionRemovalsAfter(after, pageSize, &rows)
              : store->IpRemovalsAfter(after, pageSize, &rows);
      if (s.ok()) AppendPage(rows, AppendRemovalRecord, text);
      break;
    }
    case Endpoint::kOmissions: {
      // The engine replaces its list with whatever one reply holds, so the
      // list is never paged; the import keeps it within the reply limit.
      std::vector<OmissionRow> rows;
      s = store->Omissions(&rows);
      if (s.ok()) {
        for (const OmissionRow& row : rows) AppendOmissionRecord(row, text);
      }
      break;
    }
    case Endpoint::kDefinitionRange:
    case Endpoint::kBlockedIpRange: {
      IdRanges ranges;
      s = store->Ranges(&ranges);
      // The range reply replaces the text whole with the maximum ID and the removal position of
      // the chosen kind.
      if (s.ok()) {
        *text = endpoint == Endpoint::kDefinitionRange
                    ? RangeReply(ranges.definitionMax, ranges.definitionRemovalPosition)
                    : RangeReply(ranges.ipMax, ranges.ipRemovalPosition);
      }
      break;
    }
  }
  return s;
}

}  // namespace sigspam::server
