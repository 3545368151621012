#include "server/admin/message_normalizing.h"

#include "analysis/message_decomposition.h"
#include "analysis/message_fields.h"
#include "analysis/normalizer.h"
#include "base/engine_locks.h"

namespace sigspam::server {

bool NormalizeMessage(std::string message, std::string* normalized, std::string* reason) {
  // Mailbox files start each message with a "From " line that is not part
  // of it; hosts hand the engine the message alone.
  if (message.starts_with("From ")) {
    const size_t end = message.find('\n');
    message.erase(0, end == std::string::npos ? message.size() : end + 1);
  }
  MessageFields fields;
  if (!DecomposeMessage(std::string(), message.c_str(), &fields)) {
    *reason = fields.diagnostic.empty()
                  ? "the message cannot be decomposed"
                  : "the message cannot be decomposed (" + fields.diagnostic + ")";
    return false;
  }
  // As the classification does: the texts are read up to their first NUL.
  *normalized = fields.body.c_str();
  EngineLockGuard guard(EngineLockId::kDefinitions);
  NormalizeText(normalized, fields.to.c_str(), fields.cc.c_str(), fields.from.c_str(),
                fields.replyTo.c_str());
  return true;
}

}  // namespace sigspam::server
