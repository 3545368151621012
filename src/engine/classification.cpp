#include "engine/classification.h"

#include <string>

#include "analysis/message_decomposition.h"
#include "analysis/normalizer.h"
#include "base/engine_locks.h"
#include "definitions/matcher.h"
#include "engine/processing_times.h"
#include "engine/result_text.h"
#include "iplist/blocked_ip_list.h"
#include "platform/clock.h"

namespace sigspam {
namespace {

// Each fragment of a definition may sit within this many times the square
// root of its offset from where the definition expects it.
constexpr int kToleranceMultiplier = 5;

const char* Text(const char* text) { return text == nullptr ? "" : text; }

}  // namespace

const char* ClassifyMessage(const char* body, const char* to, const char* cc, const char* from,
                            const char* replyTo, int* isSpam, int* definitionId) {
  std::string text(Text(body));
  std::string resultList;
  ProcessingTimes& times = LastProcessingTimes();

  const uint32_t callStart = TickCountMs();
  EngineLockGuard guard(EngineLockId::kDefinitions);
  const uint32_t workStart = TickCountMs();
  NormalizeText(&text, Text(to), Text(cc), Text(from), Text(replyTo));
  // An empty text matches nothing; the matcher need not look.
  const bool matched =
      !text.empty() && MatchDefinitions(text, kToleranceMultiplier, &resultList, definitionId);
  times.matchTimeMs.store(TickCountMs() - workStart, std::memory_order_relaxed);
  guard.Release();
  times.totalTimeMs.store(TickCountMs() - callStart, std::memory_order_relaxed);

  *isSpam = matched ? 1 : 0;
  return StoreResultText(resultList);
}

int IsSpam(const char* body, const char* to, const char* cc, const char* from, const char* replyTo,
           const char* senderIp, int* definitionId) {
  *definitionId = 0;
  if (senderIp != nullptr && IsSpamByIP(senderIp) == 1) return kSpamBySender;
  int isSpam = 0;
  ClassifyMessage(body, to, cc, from, replyTo, &isSpam, definitionId);
  return isSpam;
}

int IsSpamByMime(const char* mimeMessage, int* definitionId) {
  *definitionId = 0;
  MessageFields fields;
  if (!DecomposeMessage(std::string(), Text(mimeMessage), &fields)) return kNotSpam;
  // The relay addresses come from this decomposition: decomposing the same
  // text again for the blocked-IP check would give the very same list.
  if (AnyRelayIpBlocked(fields) == 1) return kSpamBySender;
  int isSpam = 0;
  ClassifyMessage(fields.body.c_str(), fields.to.c_str(), fields.cc.c_str(), fields.from.c_str(),
                  fields.replyTo.c_str(), &isSpam, definitionId);
  return isSpam;
}

const char* NormalizeEmail(const char* body, const char* to, const char* cc, const char* from,
                           const char* replyTo, int* length) {
  std::string text(Text(body));
  {
    // Normalisation reads the published omission list.
    EngineLockGuard guard(EngineLockId::kDefinitions);
    NormalizeText(&text, Text(to), Text(cc), Text(from), Text(replyTo));
  }
  *length = static_cast<int>(text.size());
  return StoreResultText(text);
}

}  // namespace sigspam
