#include "server/admin/message_normalizing.h"

#include <vector>

#include "analysis/message_texts.h"
#include "base/engine_locks.h"
#include "definitions/omission_list.h"

namespace sigspam::server {

bool NormalizeMessage(std::string message, std::string* normalized, std::string* reason) {
  // Mailbox files start each message with a "From " line that is not part
  // of it; hosts hand the engine the message alone.
  if (message.starts_with("From ")) {
    const size_t end = message.find('\n');
    message.erase(0, end == std::string::npos ? message.size() : end + 1);
  }
  std::vector<std::string> omittedTexts;
  {
    EngineLockGuard guard(EngineLockId::kDefinitions);
    SnapshotOmittedTexts(&omittedTexts);
  }
  if (!DecomposeAndNormalize(message, omittedTexts, normalized, reason)) {
    *reason = "the message cannot be decomposed (" + *reason + ")";
    return false;
  }
  return true;
}

}  // namespace sigspam::server
