// The texts a MIME message is classified by: its body and its To, Cc, From
// and Reply-To address lists, taken from the raw message by the same rules
// the engine applies inside IsSpamByMime.
//
// The library's C interface classifies whole MIME messages but hands back
// the normalised text only for texts given one by one (NormalizeEmail).
// `sigspam normalize` therefore takes the message apart with the engine's
// own decomposition code, linked in statically (it keeps no state of its
// own), and passes the pieces to the loaded library's NormalizeEmail, so
// that the texts are exactly those IsSpamByMime would normalise.
//
// Thread-safety: any thread may call DecomposeMessageTexts.
#ifndef SIGSPAM_TOOLS_MESSAGE_TEXTS_H_
#define SIGSPAM_TOOLS_MESSAGE_TEXTS_H_

#include <string>
#include <string_view>

namespace sigspam::cli {

struct MessageTexts {
  std::string body;  // the text part (or HTML block) that is classified
  // Address lists, each address followed by ";" ("a@x.org;b@y.org;").
  std::string to;
  std::string cc;
  std::string from;
  std::string replyTo;
};

// Decomposes a raw message (headers and body, without an mbox "From "
// line). The message ends at its first NUL byte, as for IsSpamByMime.
// False, with the reason, when the engine cannot decompose it either (an
// empty message, a sender address too long for the engine's field); the
// engine then classifies the message as clean.
bool DecomposeMessageTexts(std::string_view message, MessageTexts* texts, std::string* reason);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_MESSAGE_TEXTS_H_
