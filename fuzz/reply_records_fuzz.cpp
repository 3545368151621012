// The reply grammar the update workers read, record by record, the way
// the worker loops read it, and what the records do to the stores.
//
// Input: one byte that chooses the kind of reply, then NUL-separated
// sections:
//   kind 0, definitions: definition records, removal records (definition
//     IDs), a message text. The records go into a private definition store
//     and into the step-by-step reference store; both must hold the same
//     definitions and give the same verdict on the text. The records read
//     in place (as the worker reads a body) must be the same, and added as
//     one batch into a third store they must fare as one by one.
//   kind 1, blocked IPs: blocked-IP records, removal records (IP record
//     IDs), addresses to look up. The process-wide list must block every
//     address it accepted, and is emptied again afterwards.
//   kind 2, omissions: omission records, a message text, normalised with
//     the published list and compared with the reference normaliser.
//   kind 3, record-ID range and date: the text goes to ParseIdRange and
//     ConvertTime.
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "analysis/normalizer.h"
#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "definitions/omission_list.h"
#include "engine/classification.h"
#include "fuzz_support.h"
#include "iplist/blocked_ip_list.h"
#include "reference/definition_reference.h"
#include "reference/normalizer_reference.h"
#include "update/reply_records.h"

namespace {

using sigspam::fuzz::Fail;

// The tolerance the classification runs the matcher with.
constexpr int kMultiplier = 5;

void DefinitionReply(const std::vector<std::string>& sections) {
  // Every addition below gets this one timestamp, so the private store, the reference and the
  // batch all judge each record's date against the same moment.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  sigspam::DefinitionStore store;
  sigspam::reference::LiteralDefinitionStore reference;
  std::vector<std::string> records;
  std::vector<std::string> fields;
  // Records are read twice, once as copied strings and once as views into sections[0]; the two
  // lists must be equal element by element.
  sigspam::Tokenize(sections[0], sigspam::kRecordTerminator, &records);
  std::vector<std::string_view> recordViews;
  std::vector<std::string_view> fieldViews;
  sigspam::TokenizeViews(sections[0], sigspam::kRecordTerminator, &recordViews);
  if (std::vector<std::string>(recordViews.begin(), recordViews.end()) != records) {
    Fail("records read in place differ from the records copied");
  }
  std::vector<sigspam::NewDefinition> batch;
  std::vector<uint8_t> expectedAdded;
  // The check above guarantees that recordViews has as many entries as records, so recordViews[r]
  // below is the view of the same record.
  for (size_t r = 0; r < records.size(); ++r) {
    const std::string& record = records[r];
    sigspam::SplitFields(record, &fields);
    std::vector<std::string> separated;
    // SplitFields(record) must give the same list as Tokenize over the record with one comma
    // appended, and so must the in-place field split.
    sigspam::Tokenize(record + ",", sigspam::kFieldSeparator, &separated);
    sigspam::SplitFieldViews(recordViews[r], &fieldViews);
    if (fields != separated ||
        std::vector<std::string>(fieldViews.begin(), fieldViews.end()) != fields) {
      Fail("fields differ between the ways of splitting a record", record);
    }
    sigspam::DefinitionFieldViews view;
    // A record counts only if both conversions agree that it converts. Records that fail are
    // skipped everywhere, so they appear neither in the batch nor in expectedAdded.
    const bool viewConverted = sigspam::ConvertValues(fieldViews, &view);
    sigspam::DefinitionFields definition;
    if (sigspam::ConvertValues(fields, &definition) != viewConverted) {
      Fail("conversion in place and by copy disagree", record);
    }
    if (!viewConverted) continue;
    // Only the ID, signature, time and date text are compared between the two conversions.
    if (view.id != definition.id || view.signature != definition.signature ||
        view.time != definition.time || view.dateText != definition.dateText) {
      Fail("conversion in place and by copy give different fields", record);
    }
    // The batch is built from the in-place conversion, so AddAll exercises the view path while the
    // single additions use the copied fields.
    batch.push_back(
        {view.time, view.id, view.signature, view.attribute1, view.attribute2, view.dateText});
    // The store and the reference must return the same result for each record. That result, kept
    // as one byte, is the per-record outcome AddAll must reproduce.
    const int added =
        store.Add(definition.time, definition.id, definition.signature, definition.attribute1,
                  definition.attribute2, definition.dateText, now);
    const int expected =
        reference.Add(definition.time, definition.id, definition.signature, definition.attribute1,
                      definition.attribute2, definition.dateText, now);
    if (added != expected) Fail("definition store and reference disagree on an addition", record);
    expectedAdded.push_back(static_cast<uint8_t>(added));
  }
  // A third store receives the same converted records as one AddAll call. Its per-entry results
  // must match the one-by-one sequence exactly, position for position.
  sigspam::DefinitionStore batched;
  std::vector<uint8_t> batchAdded;
  batched.AddAll(batch, now, &batchAdded);
  if (batchAdded != expectedAdded) Fail("a batch fares differently from single additions");
  // The keyword indexes are compared as ordered lists of keyword and count pairs, so the two
  // stores must also visit their entries in the same order.
  std::vector<std::pair<std::string, uint32_t>> keywords;
  std::vector<std::pair<std::string, uint32_t>> batchKeywords;
  store.keywords().ForEach([&](const sigspam::KeywordEntry& entry) {
    keywords.emplace_back(entry.keyword, entry.definitionCount);
  });
  batched.keywords().ForEach([&](const sigspam::KeywordEntry& entry) {
    batchKeywords.emplace_back(entry.keyword, entry.definitionCount);
  });
  if (keywords != batchKeywords) Fail("a batch leaves a different keyword index");

  // Each removal ID is applied to all three stores in the same order, so they stay comparable
  // after the removals.
  sigspam::RemovalRecord removal;
  sigspam::Tokenize(sections[1], sigspam::kRecordTerminator, &records);
  for (const std::string& record : records) {
    sigspam::ParseRemovalRecord(record, &removal);
    for (const std::string& id : removal.ids) {
      // The ID text is converted once, and the same value goes to every store.
      const int32_t value = sigspam::DecimalValue(id);
      store.Remove(value);
      batched.Remove(value);
      reference.RemoveById(value);
    }
  }

  // Definitions are keyed by ID. If the store held two definitions with one ID, the map would keep
  // only the first, its size would fall below store.count(), and the size check would fail.
  std::map<int32_t, std::string> stored;
  store.ForEach([&](const sigspam::DefinitionRecord& definition) {
    stored.emplace(definition.id, definition.signature);
  });
  if (stored.size() != reference.table().size() ||
      store.count() != static_cast<int32_t>(stored.size())) {
    Fail("definition store and reference hold different numbers of definitions");
  }
  // With the sizes already equal, finding every reference ID with the same signature proves that
  // the two stores hold the same set of definitions.
  for (const auto& [id, literal] : reference.table()) {
    const auto found = stored.find(id);
    if (found == stored.end() || found->second != literal->signature) {
      Fail("definition store and reference hold different definitions", literal->signature);
    }
  }

  std::string list;
  std::string expectedList;
  int id = -1;
  int expectedId = -1;
  const std::string& text = sections[2];
  // An empty message text skips matching, so only the store contents are checked.
  if (text.empty()) return;
  // Engine and reference must agree on the verdict, the reported ID and the list text, all at the
  // tolerance the classification uses.
  const bool matched = sigspam::MatchDefinitions(store, text, kMultiplier, &list, &id);
  const bool expected = reference.Match(text, kMultiplier, &expectedList, &expectedId);
  if (matched != expected || id != expectedId || list != expectedList) {
    Fail("matcher and reference disagree", "engine: " + list + " reference: " + expectedList);
  }
  std::string batchList;
  int batchId = -1;
  // The batched store has had the same removals applied, so its match must give the reference's ID
  // and list.
  sigspam::MatchDefinitions(batched, text, kMultiplier, &batchList, &batchId);
  if (batchId != expectedId || batchList != expectedList) {
    Fail("matcher over the batch and reference disagree", batchList + " / " + expectedList);
  }
}

// The blocked-IP list is process-wide. It starts empty only because the previous input of this
// kind emptied it at the end.
void BlockedIpReply(const std::vector<std::string>& sections) {
  if (sigspam::BlockedIpCount() != 0) Fail("blocked IP list not empty at the start of an input");
  std::vector<std::string> records;
  std::vector<std::string> fields;
  char errorText[1024];
  sigspam::Tokenize(sections[0], sigspam::kRecordTerminator, &records);
  std::vector<std::string> accepted;
  for (const std::string& record : records) {
    sigspam::SplitFields(record, &fields);
    sigspam::IpFields converted;
    // Records that fail conversion are skipped; the reason written into errorText is not used.
    if (!sigspam::ConvertValues(fields, &converted, errorText, sizeof(errorText))) continue;
    sigspam::BlockedIpRecord entry;
    entry.id = converted.id;
    entry.listedAt = converted.time;
    entry.dateText = converted.dateText;
    entry.address = converted.address;
    // Only addresses for which AddBlockedIP returns 1 count as accepted. Each of them must be
    // blocked before any removal is applied.
    if (sigspam::AddBlockedIP(entry) == 1) accepted.push_back(converted.address);
  }
  for (const std::string& address : accepted) {
    if (sigspam::CheckSenderIp(address.c_str()) != 1)
      Fail("an accepted address is not blocked", address);
  }

  sigspam::RemovalRecord removal;
  sigspam::Tokenize(sections[1], sigspam::kRecordTerminator, &records);
  for (const std::string& record : records) {
    sigspam::ParseRemovalRecord(record, &removal);
    // The removal IDs are passed on as text, without conversion.
    for (const std::string& id : removal.ids) sigspam::RemoveBlockedIPByID(id.c_str());
  }
  // At most 64 space-separated addresses are looked up after the removals. The results are not
  // checked, since the removals may have unblocked some of them.
  for (const std::string& address : sigspam::fuzz::SplitInput(sections[2], ' ', 64)) {
    sigspam::CheckSenderIp(address.c_str());
  }

  // Every record of the input is forgotten again, and the count must reach zero so that the next
  // input starts with an empty list.
  sigspam::fuzz::ForgetBlockedIps(sections[0]);
  if (sigspam::BlockedIpCount() != 0) Fail("blocked IP list not emptied by removing every record");
}

// The omissions go staged, then published. The snapshot is taken after publishing, so the
// reference normaliser sees exactly the published list.
void OmissionReply(const std::vector<std::string>& sections) {
  std::vector<std::string> records;
  std::vector<std::string> fields;
  sigspam::ClearStagedOmissions();
  sigspam::Tokenize(sections[0], sigspam::kRecordTerminator, &records);
  for (const std::string& record : records) {
    sigspam::SplitFields(record, &fields);
    sigspam::OmissionFields omission;
    if (!sigspam::ConvertOmission(fields, &omission)) continue;
    sigspam::AddOmission(omission.id, omission.firstText, omission.number, omission.secondText,
                         omission.thirdText, omission.omittedText, omission.fifthText);
  }
  sigspam::PublishOmissions();
  std::vector<std::string> omitted;
  sigspam::SnapshotOmittedTexts(&omitted);
  // The unnormalised copy feeds the reference. Both normalisers get empty address fields.
  std::string text = sections[1];
  std::string expected = text;
  sigspam::NormalizeWithPublishedOmissions(&text, "", "", "", "");
  sigspam::reference::NormalizeText(&expected, "", "", "", "", omitted);
  if (text != expected) Fail("normalised text with omissions differs from the reference", text);
}

// Both parsers get the same text and their results are discarded, so this kind only catches
// crashes and sanitizer reports.
void RangeAndDate(const std::vector<std::string>& sections) {
  const sigspam::IdRange range = sigspam::ParseIdRange(sections[0]);
  (void)range;
  const int32_t time = sigspam::ConvertTime(sections[0]);
  (void)time;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sigspam::fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the kind by its remainder modulo 4. For example, byte 6 gives 2, the
  // omissions, and bytes 3, 7 and 255 all go to RangeAndDate.
  if (size == 0) return 0;
  std::vector<std::string> sections =
      sigspam::fuzz::SplitInput(sigspam::fuzz::Bytes(data + 1, size - 1), '\0', 3);
  // Missing sections become empty strings, so sections[0] to sections[2] always exist for the
  // handlers.
  sections.resize(3);
  switch (data[0] % 4) {
    case 0:
      DefinitionReply(sections);
      break;
    case 1:
      BlockedIpReply(sections);
      break;
    case 2:
      OmissionReply(sections);
      break;
    default:
      RangeAndDate(sections);
      break;
  }
  return 0;
}
