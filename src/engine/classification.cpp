#include "engine/classification.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/message_texts.h"
#include "analysis/normalizer.h"
#include "base/engine_locks.h"
#include "definitions/matcher.h"
#include "definitions/omission_list.h"
#include "engine/processing_times.h"
#include "engine/result_text.h"
#include "iplist/blocked_ip_list.h"
#include "platform/clock.h"
#include "sigspam_protocol.h"

namespace sigspam {
namespace {

const char* Text(const char* text) { return text == nullptr ? "" : text; }

// Room for a dotted quad and its terminator.
constexpr size_t kIpTextSize = 16;

}  // namespace

void NormalizeWithPublishedOmissions(std::string* text, const char* to, const char* cc,
                                     const char* from, const char* replyTo) {
  // One snapshot serves both omission steps: the caller holds the
  // definitions lock (shared at least) for the whole call, so the list
  // cannot change between them.
  std::vector<std::string> omittedTexts;
  SnapshotOmittedTexts(&omittedTexts);
  NormalizeText(text, to, cc, from, replyTo, omittedTexts);
}

const char* ClassifyMessage(const char* body, const char* to, const char* cc, const char* from,
                            const char* replyTo, int* isSpam, int* definitionId) {
  std::string text(Text(body));
  std::string resultList;
  ProcessingTimes& times = LastProcessingTimes();

  const uint32_t callStart = TickCountMs();
  // Classification only reads the store and the omission list, and keeps
  // its working state to itself (the normaliser's and the matcher's are
  // per thread): classifications run side by side, and wait only for a
  // change of the store.
  EngineLockGuard guard(EngineLockId::kDefinitions, LockMode::kShared);
  const uint32_t workStart = TickCountMs();
  NormalizeWithPublishedOmissions(&text, Text(to), Text(cc), Text(from), Text(replyTo));
  // An empty text matches nothing; the matcher need not look.
  const bool matched = !text.empty() && MatchDefinitions(text, protocol::kMatchToleranceMultiplier,
                                                         &resultList, definitionId);
  times.matchTimeMs.store(TickCountMs() - workStart, std::memory_order_relaxed);
  guard.Release();
  times.totalTimeMs.store(TickCountMs() - callStart, std::memory_order_relaxed);

  *isSpam = matched ? 1 : 0;
  return StoreResultText(resultList);
}

int ClassifyWithSender(const char* body, const char* to, const char* cc, const char* from,
                       const char* replyTo, const char* senderIp, int* definitionId) {
  *definitionId = 0;
  if (senderIp != nullptr && CheckSenderIp(senderIp) == 1) return kSpamBySender;
  int isSpam = 0;
  ClassifyMessage(body, to, cc, from, replyTo, &isSpam, definitionId);
  return isSpam;
}

int ClassifyMimeMessage(const char* mimeMessage, int* definitionId) {
  *definitionId = 0;
  MessageFields fields;
  std::string reason;
  if (!DecomposeForClassification(Text(mimeMessage), &fields, &reason)) return kNotSpam;
  // The relay addresses come from this decomposition: decomposing the same
  // text again for the blocked-IP check would give the very same list.
  if (AnyRelayIpBlocked(fields) == 1) return kSpamBySender;
  int isSpam = 0;
  ClassifyMessage(fields.body.c_str(), fields.to.c_str(), fields.cc.c_str(), fields.from.c_str(),
                  fields.replyTo.c_str(), &isSpam, definitionId);
  return isSpam;
}

int AnyRelayIpBlocked(const MessageFields& fields) {
  std::string_view rest = fields.receivedIps;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    // Entries are dotted quads of at most 15 characters; a longer one is
    // cut to that room rather than overrun it.
    char address[kIpTextSize] = {};
    entry.copy(address, std::min(entry.size(), kIpTextSize - 1));
    if (CheckSenderIp(address) == 1) return 1;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}

int CheckRelayIps(const char* mimeMessage) {
  MessageFields fields;
  std::string reason;
  if (!DecomposeForClassification(Text(mimeMessage), &fields, &reason)) return 0;
  return AnyRelayIpBlocked(fields);
}

const char* NormalizeForHost(const char* body, const char* to, const char* cc, const char* from,
                             const char* replyTo, int* length) {
  std::string text(Text(body));
  {
    // Normalisation reads the published omission list.
    EngineLockGuard guard(EngineLockId::kDefinitions, LockMode::kShared);
    NormalizeWithPublishedOmissions(&text, Text(to), Text(cc), Text(from), Text(replyTo));
  }
  *length = static_cast<int>(text.size());
  return StoreResultText(text);
}

}  // namespace sigspam
