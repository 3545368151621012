/*
 * Builds omission records into a staged list without a lock, then publishes them. Publishing
 * copies the staged list into the published list and stores its count, both under the definitions
 * lock. The count lives in an atomic so that GetOmissionCount can read it without the lock. The
 * other readers of the published list rely on the caller holding that lock.
 */
#include "definitions/omission_list.h"

#include <atomic>

#include "base/engine_locks.h"
#include "definitions/signature.h"

namespace sigspam {
namespace {

struct OmissionLists {
  std::vector<OmissionRecord> staged;
  std::vector<OmissionRecord> published;
  // The count is kept apart from published.size() so it can be read without the lock. The relaxed
  // loads give only the number, never the records.
  std::atomic<int> publishedCount{0};
};

OmissionLists& Lists() {
  // Function-local static initialisation runs once, even when several threads make the first call.
  static OmissionLists* lists = new OmissionLists();  // lives until unload
  return *lists;
}

}  // namespace

void AddOmission(int id, std::string_view firstText, int number, std::string_view secondText,
                 std::string_view thirdText, std::string_view omittedText,
                 std::string_view fifthText) {
  OmissionRecord record;
  record.id = id;
  record.firstText.assign(firstText);
  record.number = number;
  record.secondText.assign(secondText);
  record.thirdText = LowerAscii(thirdText);
  record.omittedText = LowerAscii(omittedText);
  record.fifthText.assign(fifthText);
  Lists().staged.push_back(std::move(record));
}

void ClearStagedOmissions() { Lists().staged.clear(); }

void PublishOmissions() {
  OmissionLists& lists = Lists();
  EngineLockGuard guard(EngineLockId::kDefinitions);
  // This is a copy, not a move, so the staged list keeps its records for the next pass.
  lists.published = lists.staged;
  lists.publishedCount.store(static_cast<int>(lists.published.size()), std::memory_order_relaxed);
}

int GetOmissionCount() { return Lists().publishedCount.load(std::memory_order_relaxed); }

void SnapshotOmittedTexts(std::vector<std::string>* out) {
  for (const OmissionRecord& record : Lists().published) out->push_back(record.omittedText);
}

const std::vector<OmissionRecord>& PublishedOmissions() { return Lists().published; }

void ClearPublishedOmissions() {
  OmissionLists& lists = Lists();
  EngineLockGuard guard(EngineLockId::kDefinitions);
  // The size comes from the vector itself, so a reader holding the lock never sees a stale count.
  lists.published.clear();
  lists.publishedCount.store(0, std::memory_order_relaxed);
}

}  // namespace sigspam
