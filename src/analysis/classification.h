// The classification entry points behind the IsSpam family of exports.
// Texts are never null here: the exported layer turns null into "".
#ifndef SIGSPAM_ANALYSIS_CLASSIFICATION_H_
#define SIGSPAM_ANALYSIS_CLASSIFICATION_H_

namespace sigspam {

// 0 clean, 1 a definition matched (ID in *definitionId), 2 blocked sender.
// senderIp may be null (no lookup).
int IsSpam(const char* body, const char* to, const char* cc, const char* from,
           const char* replyTo, const char* senderIp, int* definitionId);

// The same for a whole MIME message.
int IsSpamByMime(const char* mimeMessage, int* definitionId);

// The normalised text (engine-owned) and its length.
const char* NormalizeEmail(const char* body, const char* to, const char* cc, const char* from,
                           const char* replyTo, int* length);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_CLASSIFICATION_H_
