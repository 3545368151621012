// A raw message as the engine's matcher sees it.
#ifndef SIGSPAM_SERVER_ADMIN_MESSAGE_NORMALIZING_H_
#define SIGSPAM_SERVER_ADMIN_MESSAGE_NORMALIZING_H_

#include <string>

namespace sigspam::server {

// Decomposes `message` (a whole Internet message; a leading mbox "From "
// line is dropped first) and normalises its body with its four address
// fields, the steps and the order of the engine's MIME classification,
// with the engine's published omission list. False with the reason when
// the message cannot be decomposed.
bool NormalizeMessage(std::string message, std::string* normalized, std::string* reason);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_MESSAGE_NORMALIZING_H_
