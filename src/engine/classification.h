// The classification entry points behind the IsSpam family of exports:
// normalise a message, then run the signature matcher over it, under the
// definitions lock; and the relay-address check of a MIME message.
//
// Threading: any host thread may call these at any time. Normalisation and
// matching of each call run entirely under the definitions lock, taken
// shared (once the engine's locks are in use): calls run side by side,
// each with its own working state, and are serialised only against
// changes of the store and the omission list. The result text is the
// calling thread's own (result_text.h); the two processing times are
// process-wide values that each call overwrites. MIME calls decompose into
// a record of their own, so they may overlap.
#ifndef SIGSPAM_ENGINE_CLASSIFICATION_H_
#define SIGSPAM_ENGINE_CLASSIFICATION_H_

#include <string>

#include "analysis/message_fields.h"

namespace sigspam {

// Verdicts of IsSpam and IsSpamByMime.
inline constexpr int kNotSpam = 0;
inline constexpr int kSpamByDefinition = 1;
inline constexpr int kSpamBySender = 2;

// Normalises `body` with the four address texts and matches the result.
// Stores 1 in *isSpam if a definition matched (its ID in *definitionId),
// else 0. Records matchTimeMs and totalTimeMs. Returns the engine-owned
// result text: the matched ID followed by "," or an empty text. Null texts
// count as empty.
const char* ClassifyMessage(const char* body, const char* to, const char* cc, const char* from,
                            const char* replyTo, int* isSpam, int* definitionId);

// 0 clean, 1 a definition matched (its ID in *definitionId), 2 the sender
// address is blocked (no text analysis; *definitionId 0). senderIp may be
// null (no lookup); an address text that does not parse is reported in the
// last error and the text is classified as usual. Null texts count as
// empty.
int ClassifyWithSender(const char* body, const char* to, const char* cc, const char* from,
                       const char* replyTo, const char* senderIp, int* definitionId);

// The same for a whole MIME message: 2 if a relay address of its
// Received-from lines is blocked, else the verdict on its decomposed body
// and To, Cc, From and Reply-To lists. A message that cannot be decomposed
// is clean (0).
int ClassifyMimeMessage(const char* mimeMessage, int* definitionId);

// 1 if a relay address of the message's Received-from lines is blocked,
// else 0 (also when the message cannot be decomposed).
int CheckRelayIps(const char* mimeMessage);

// The same check over a message already decomposed: walks its
// receivedIps in order and stops at the first blocked address.
int AnyRelayIpBlocked(const MessageFields& fields);

// NormalizeText (analysis/normalizer.h) with the published omission list.
// The caller holds the definitions lock, shared at least (when the
// engine's locks are in use).
void NormalizeWithPublishedOmissions(std::string* text, const char* to, const char* cc,
                                     const char* from, const char* replyTo);

// The normalised text (engine-owned, valid until the calling thread's next
// call of this family) and its length in bytes. Leaves the processing times alone.
const char* NormalizeForHost(const char* body, const char* to, const char* cc, const char* from,
                             const char* replyTo, int* length);

}  // namespace sigspam

#endif  // SIGSPAM_ENGINE_CLASSIFICATION_H_
