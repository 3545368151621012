// The texts a whole MIME message is classified by, taken from it in one
// place for every caller: the engine's MIME classification, the server's
// `learn` and the scanner's `normalize` all decompose a message here, and
// normalise its texts here, so that they see exactly the same text.
//
// Thread-safety: every function works only on its arguments; any thread
// may call them.
#ifndef SIGSPAM_ANALYSIS_MESSAGE_TEXTS_H_
#define SIGSPAM_ANALYSIS_MESSAGE_TEXTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "analysis/message_fields.h"

namespace sigspam {

// The body that is classified (the text part, or the HTML block when that
// is longer) and the To, Cc, From and Reply-To address lists, each
// address followed by ";" ("a@x.org;b@y.org;"). Each text ends before its
// first NUL byte, as the classification reads it.
struct MessageTexts {
  std::string body;
  std::string to;
  std::string cc;
  std::string from;
  std::string replyTo;
};

// Decomposes a raw message (headers and body; no mbox "From " line) into
// *fields, which it clears first. The message ends at its first NUL byte.
// False, with the reason in *reason, when it cannot be decomposed: "the
// message is empty", or the decomposition's diagnostic (for example a
// sender address too long for its field). Such a message is classified as
// clean.
bool DecomposeForClassification(std::string_view message, MessageFields* fields,
                                std::string* reason);

// The classified texts of a decomposed message.
MessageTexts ClassifiedTexts(const MessageFields& fields);

// DecomposeForClassification, then ClassifiedTexts.
bool DecomposeMessageTexts(std::string_view message, MessageTexts* texts, std::string* reason);

// The text the matcher reads for these texts: the body normalised with the
// four address lists, `omittedTexts` removed (as stored: letters lowered,
// in list order).
std::string NormalizeMessageTexts(const MessageTexts& texts,
                                  const std::vector<std::string>& omittedTexts);

// DecomposeMessageTexts, then NormalizeMessageTexts.
bool DecomposeAndNormalize(std::string_view message, const std::vector<std::string>& omittedTexts,
                           std::string* normalized, std::string* reason);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MESSAGE_TEXTS_H_
