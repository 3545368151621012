/*
 * Runs the raw message through the engine's ProcessString into a MessageFields record and moves
 * its body and four address lists into the caller's MessageTexts, which is reset first so that a
 * failure leaves it empty.
 */
#include "message_texts.h"

#include "analysis/message_decomposition.h"
#include "analysis/message_fields.h"

namespace sigspam::cli {

bool DecomposeMessageTexts(std::string_view message, MessageTexts* texts, std::string* reason) {
  *texts = MessageTexts();
  MessageFields fields;
  fields.Clear();
  if (!ProcessString(message, &fields)) {
    // A zero length tells the empty message apart; otherwise the engine's own diagnostic is passed
    // on, with a fixed text when it gave none.
    if (fields.length == 0) {
      *reason = "the message is empty";
    } else {
      *reason = fields.diagnostic.empty() ? "the engine cannot decompose it" : fields.diagnostic;
    }
    return false;
  }
  texts->body = std::move(fields.body);
  texts->to = std::move(fields.to);
  texts->cc = std::move(fields.cc);
  texts->from = std::move(fields.from);
  texts->replyTo = std::move(fields.replyTo);
  return true;
}

}  // namespace sigspam::cli
