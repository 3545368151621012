/*
 * Resets a MessageFields record to the state of a freshly built one, so the same record can be
 * reused for another decomposition.
 */
#include "analysis/message_fields.h"

namespace sigspam {

void MessageFields::Clear() {
  body.clear();
  html.clear();
  to.clear();
  cc.clear();
  from.clear();
  date.clear();
  subject.clear();
  replyTo.clear();
  bcc.clear();
  senderIp.clear();
  receivedIps.clear();
  diagnostic.clear();
  // The content type returns to "1", a plain-text body, the same value the field starts with.
  contentType[0] = '1';
  contentType[1] = '\0';
  attachmentCount = 0;
  length = 0;
  fileBuffer.clear();
}

}  // namespace sigspam
