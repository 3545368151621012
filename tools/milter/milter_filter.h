// The filter libmilter runs: one call per SMTP event, from one thread per
// SMTP connection. Per message it collects the headers as received and the
// body, checks the client's address against the blocked-sender list,
// classifies the whole message with IsSpamByMime, then replies and edits
// the message as the policy decides, and logs one line with the queue ID.
//
// The engine library must be loaded (EngineExports) before the filter
// runs; the classification calls are made concurrently.
#ifndef SIGSPAM_TOOLS_MILTER_MILTER_FILTER_H_
#define SIGSPAM_TOOLS_MILTER_MILTER_FILTER_H_

#include <cstddef>
#include <string>

#include "milter_policy.h"
#include "network_list.h"

namespace sigspam::milter {

struct FilterSettings {
  Policy policy;
  NetworkList localNetworks;  // clients let through unscanned
  size_t maxSize = 0;         // bytes of headers and body; larger mail is not scanned
};

// Hands the settings and the callbacks to libmilter (smfi_register). Once,
// before smfi_main. False with libmilter's complaint.
bool RegisterFilter(FilterSettings settings, std::string* error);

// From now on new messages get a temporary failure (the mail server
// retries them later); messages under way finish.
void StopAcceptingMessages();

// Waits until no message is under way, at most `seconds`. False when some
// still were at the end.
bool WaitForMessagesInFlight(double seconds);

// One line on standard error (the journal, under systemd).
void LogLine(const std::string& text);

}  // namespace sigspam::milter

#endif  // SIGSPAM_TOOLS_MILTER_MILTER_FILTER_H_
