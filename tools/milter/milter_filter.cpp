/*
 * Implements the libmilter callbacks that collect each SMTP message, classify it with the loaded
 * engine and apply the action the policy decides. RegisterFilter keeps the settings in a global
 * and hands the callbacks to libmilter; each connection keeps a Connection record in libmilter's
 * private pointer from negotiation or connect until close. OnMailFrom starts a message and counts
 * it in flight, the header, end-of-headers and body callbacks rebuild it with CR LF lines up to
 * the size limit, and OnEndOfMessage classifies, decides, applies and logs before the message is
 * uncounted. The in-flight count and the stopping flag, under one mutex, are shared with the
 * shutdown in main through StopAcceptingMessages and WaitForMessagesInFlight.
 */
#include "milter_filter.h"

#include <libmilter/mfapi.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "engine_library.h"
#include "engine_session.h"

namespace sigspam::milter {
namespace {

using cli::EngineExports;

// Written once by RegisterFilter before smfi_main runs; the callbacks only read it.
FilterSettings g_settings;
// Remembers whether the engine held definitions at the last check, so that only a change between
// none and some is logged.
DefinitionsWatch g_definitionsWatch;

// Messages under way (between MAIL FROM and their end), for the drain at
// shutdown.
std::mutex g_inFlightMutex;
std::condition_variable g_inFlightDone;
// Counts the Connections whose inMessage is true; waiters are woken when it reaches zero.
int g_inFlight = 0;
// Set by StopAcceptingMessages; checked under the same mutex in OnMailFrom.
bool g_stopping = false;

// What the filter keeps for one SMTP connection and its current message.
struct Connection {
  // True when the mail server agreed to pass header values with their leading space.
  bool leadingSpace = false;  // header values keep the space after the colon
  bool hasAddress = false;
  IpAddress client;
  std::string clientText = "unknown";

  bool inMessage = false;
  std::string message;  // headers as received, a blank line, the body
  // Keeps counting after the limit, though the text itself is then dropped.
  size_t size = 0;
  bool oversized = false;
  bool hasSubject = false;
  std::string subject;
  int ownHeaders = 0;  // X-Sigspam headers the mail arrived with
};

// Null until OnNegotiate or OnConnect has created the record, and again after OnClose.
Connection* Get(SMFICTX* context) { return static_cast<Connection*>(smfi_getpriv(context)); }

// The record is created by whichever of negotiation or connect comes first and is deleted only in
// OnClose.
Connection* GetOrCreate(SMFICTX* context) {
  Connection* connection = Get(context);
  if (connection == nullptr) {
    connection = new Connection();
    smfi_setpriv(context, connection);
  }
  return connection;
}

std::string Macro(SMFICTX* context, const char* name) {
  const char* value = smfi_getsymval(context, const_cast<char*>(name));
  return value != nullptr ? value : "";
}

// The "i" macro holds the queue ID once the mail server has assigned one.
std::string QueueId(SMFICTX* context) {
  const std::string id = Macro(context, "i");
  return id.empty() ? "NOQUEUE" : id;
}

// A message that starts while another is still counted is reset but counted only once, so
// g_inFlight stays one per connection.
void BeginMessage(Connection* connection) {
  connection->message.clear();
  connection->size = 0;
  connection->oversized = false;
  connection->hasSubject = false;
  connection->subject.clear();
  connection->ownHeaders = 0;
  if (!connection->inMessage) {
    connection->inMessage = true;
    std::lock_guard<std::mutex> lock(g_inFlightMutex);
    ++g_inFlight;
  }
}

// The swap frees the buffer's memory, not just its contents; a connection that was not counted
// leaves the count untouched.
void EndMessage(Connection* connection) {
  std::string().swap(connection->message);
  if (!connection->inMessage) return;
  connection->inMessage = false;
  std::lock_guard<std::mutex> lock(g_inFlightMutex);
  if (--g_inFlight == 0) g_inFlightDone.notify_all();
}

// Counts `bytes` more of the message; past the limit the text collected so
// far is dropped, as the message will not be classified.
bool Room(Connection* connection, size_t bytes) {
  connection->size += bytes;
  if (!connection->oversized && connection->size > g_settings.maxSize) {
    connection->oversized = true;
    std::string().swap(connection->message);
  }
  return !connection->oversized;
}

// SMTP carries lines ending in CR LF; the engine's definitions are learned
// from messages as mailboxes store them, with LF alone.
std::string WithUnixLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The client address is checked first, so a blocked sender is reported even for an oversized
// message or while the engine has no definitions.
Outcome Classify(const Connection& connection) {
  Outcome outcome;
  // Only IPv4 clients are looked up; IPv6 clients and local submissions go straight on to the size
  // check.
  if (connection.hasAddress && !connection.client.v6) {
    if (EngineExports().IsSpamByIP(connection.clientText.c_str()) == 1) {
      outcome.verdict = Verdict::kSpamBlockedSender;
      outcome.blockedAddress = connection.clientText;
      return outcome;
    }
  }
  if (connection.oversized) {
    outcome.kind = Outcome::Kind::kSkippedSize;
    return outcome;
  }
  const int definitions = EngineExports().GetDefinitionCount();
  // Logs only at a change, so a long run without definitions gives one line, not one per message.
  if (g_definitionsWatch.Changed(definitions > 0)) {
    if (definitions > 0) {
      LogLine("the engine holds " + std::to_string(definitions) +
              " definitions: classifying messages again");
    } else {
      LogLine(std::string("the engine holds no definitions yet: messages are ") +
              (g_settings.policy.failMode == FailMode::kTempfail ? "deferred (fail mode tempfail)"
                                                                 : "accepted unscanned "
                                                                   "(fail mode accept)") +
              " until definitions arrive");
    }
  }
  if (definitions <= 0) {
    outcome.kind = Outcome::Kind::kNoDefinitions;
    return outcome;
  }
  // The rebuilt message is passed as a C string, so it ends at its first NUL byte.
  const std::string message = WithUnixLineEnds(connection.message);
  // Set by the engine only when it reports a definition match.
  int definitionId = 0;
  switch (EngineExports().IsSpamByMime(message.c_str(), &definitionId)) {
    case SIGSPAM_CLEAN:
      outcome.verdict = Verdict::kClean;
      break;
    case SIGSPAM_SPAM_DEFINITION:
      outcome.verdict = Verdict::kSpamDefinition;
      outcome.definitionId = definitionId;
      break;
    case SIGSPAM_SPAM_BLOCKED_IP:
      // A relay of the Received lines is blocked; the engine does not say
      // which one.
      outcome.verdict = Verdict::kSpamBlockedSender;
      outcome.blockedAddress = "relay";
      break;
    default:
      outcome.verdict = Verdict::kEngineError;
      break;
  }
  return outcome;
}

// Header values go back in the form they came in: with the space after the
// colon when the mail server keeps it.
std::string HeaderValue(const Connection& connection, const std::string& value) {
  return connection.leadingSpace ? " " + value : value;
}

// Applies `decision` to the message; false when the mail server refused a
// change (logged by the caller).
sfsistat Apply(SMFICTX* context, const Connection& connection, const Decision& decision,
               std::string* problems) {
  // A refused change is noted in problems and the remaining steps still run.
  auto check = [problems](int result, const char* what) {
    if (result != MI_SUCCESS) *problems += std::string(" (cannot ") + what + ")";
  };
  switch (decision.action) {
    case Action::kReject:
    case Action::kTempfail:
      check(smfi_setreply(context, const_cast<char*>(decision.replyCode.c_str()),
                          const_cast<char*>(decision.replyStatus.c_str()),
                          const_cast<char*>(decision.replyText.c_str())),
            "set the reply text");
      // Reject and tempfail return before any header change, so refused mail gets no X-Sigspam
      // header.
      return decision.action == Action::kReject ? SMFIS_REJECT : SMFIS_TEMPFAIL;
    case Action::kDiscard:
      return SMFIS_DISCARD;
    // Quarantine leaves the switch and still gets the header changes below.
    case Action::kQuarantine: {
      std::string reason = "sigspam: " + decision.logVerdict;
      check(smfi_quarantine(context, reason.data()), "quarantine");
      break;
    }
    case Action::kAccept:
      break;
  }
  // Only our own verdict may stand in the message: a sender could have
  // written one.
  for (int index = connection.ownHeaders; index >= 1; --index) {
    check(smfi_chgheader(context, const_cast<char*>("X-Sigspam"), index, nullptr),
          "remove a received X-Sigspam header");
  }
  // A decision with no header text adds none.
  if (!decision.header.empty()) {
    std::string value = HeaderValue(connection, decision.header);
    check(smfi_addheader(context, const_cast<char*>("X-Sigspam"), value.data()),
          "add the X-Sigspam header");
  }
  if (decision.tagSubject) {
    const std::string& tag = g_settings.policy.subjectTag;
    if (connection.hasSubject) {
      // The first Subject seen is the one rewritten, index 1 among the Subject headers.
      std::string value = TaggedSubject(connection.subject, tag, connection.leadingSpace);
      check(smfi_chgheader(context, const_cast<char*>("Subject"), 1, value.data()),
            "tag the subject");
    } else {
      std::string value = HeaderValue(connection, tag);
      // A message without a subject gets one made of the tag alone.
      check(smfi_addheader(context, const_cast<char*>("Subject"), value.data()), "tag the subject");
    }
  }
  return SMFIS_ACCEPT;
}

// Not const because smfiDesc takes a plain char pointer.
char kFilterName[] = "sigspam-milter";

// Asks only for actions and steps the mail server offers, masking its lists with those the filter
// uses.
sfsistat OnNegotiate(SMFICTX* context, unsigned long actions, unsigned long steps,
                     unsigned long /*f2*/, unsigned long /*f3*/, unsigned long* wantedActions,
                     unsigned long* wantedSteps, unsigned long* f2, unsigned long* f3) {
  *wantedActions = actions & (SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_QUARANTINE);
  // Header values byte for byte, and none of the events the filter ignores.
  *wantedSteps =
      steps & (SMFIP_HDR_LEADSPC | SMFIP_NOHELO | SMFIP_NORCPT | SMFIP_NOUNKNOWN | SMFIP_NODATA);
  *f2 = 0;
  *f3 = 0;
  // Only when the server granted the step do header values arrive with their space; OnHeader
  // otherwise adds one.
  GetOrCreate(context)->leadingSpace = (*wantedSteps & SMFIP_HDR_LEADSPC) != 0;
  return SMFIS_CONTINUE;
}

// Returning SMFIS_ACCEPT here lets the whole connection through without further callbacks, so no
// message of a local-network client is counted or classified.
sfsistat OnConnect(SMFICTX* context, char* /*hostname*/, _SOCK_ADDR* address) {
  Connection* connection = GetOrCreate(context);
  connection->hasAddress = FromSocketAddress(address, &connection->client);
  if (connection->hasAddress) {
    connection->clientText = connection->client.ToString();
    if (g_settings.localNetworks.Contains(connection->client)) return SMFIS_ACCEPT;
  } else {
    // An address that FromSocketAddress cannot read is logged as local and not matched against
    // --local-networks.
    connection->clientText = "local";  // mail submitted on this host
  }
  return SMFIS_CONTINUE;
}

// The stopping check comes first, so during shutdown even authenticated senders are deferred.
sfsistat OnMailFrom(SMFICTX* context, char** /*arguments*/) {
  Connection* connection = GetOrCreate(context);
  {
    std::lock_guard<std::mutex> lock(g_inFlightMutex);
    if (g_stopping) {
      smfi_setreply(context, const_cast<char*>("421"), const_cast<char*>("4.3.2"),
                    const_cast<char*>("sigspam-milter is shutting down, try again later"));
      return SMFIS_TEMPFAIL;
    }
  }
  // An authenticated sender is accepted before BeginMessage, so its message is neither counted in
  // flight nor scanned.
  const std::string user = Macro(context, "{auth_authen}");
  if (!user.empty()) {
    LogLine(QueueId(context) + ": client=" + connection->clientText +
            " verdict=skipped authenticated action=accept user=" + user);
    return SMFIS_ACCEPT;
  }
  BeginMessage(connection);
  return SMFIS_CONTINUE;
}

// Rebuilds each header as "Name: value" with CR LF, the same form the body keeps on the wire.
sfsistat OnHeader(SMFICTX* context, char* name, char* value) {
  Connection* connection = Get(context);
  // Headers of a connection that is not in a message, such as an accepted one, are ignored.
  if (connection == nullptr || !connection->inMessage) return SMFIS_CONTINUE;
  if (strcasecmp(name, "X-Sigspam") == 0) ++connection->ownHeaders;
  // Only the first Subject header is kept for tagging.
  if (!connection->hasSubject && strcasecmp(name, "Subject") == 0) {
    connection->hasSubject = true;
    connection->subject = value;
  }
  const std::string_view nameText(name);
  const std::string_view valueText(value);
  // Without the leading space the server stripped it, so one is added back to rebuild the header
  // as sent.
  const bool space = !connection->leadingSpace;
  if (Room(connection, nameText.size() + valueText.size() + 3)) {
    connection->message.append(nameText).append(":");
    if (space) connection->message += ' ';
    connection->message.append(valueText).append("\r\n");
  }
  return SMFIS_CONTINUE;
}

sfsistat OnEndOfHeaders(SMFICTX* context) {
  Connection* connection = Get(context);
  // The blank line between headers and body counts against the size limit too.
  if (connection != nullptr && connection->inMessage && Room(connection, 2)) {
    connection->message += "\r\n";
  }
  return SMFIS_CONTINUE;
}

sfsistat OnBody(SMFICTX* context, unsigned char* chunk, size_t length) {
  Connection* connection = Get(context);
  if (connection != nullptr && connection->inMessage && Room(connection, length)) {
    connection->message.append(reinterpret_cast<const char*>(chunk), length);
  }
  return SMFIS_CONTINUE;
}

// A connection with no counted message, such as an authenticated one, is passed through with no
// verdict and no log line.
sfsistat OnEndOfMessage(SMFICTX* context) {
  Connection* connection = Get(context);
  if (connection == nullptr || !connection->inMessage) return SMFIS_CONTINUE;
  // The time logged covers classification only, not the header changes.
  const double start = cli::MonotonicSeconds();
  Outcome outcome;
  try {
    outcome = Classify(*connection);
  } catch (const std::exception& e) {
    // Out of memory, mostly: the operator's engine-error action applies.
    LogLine(QueueId(context) + ": classification failed: " + e.what());
    // A fresh Outcome drops whatever the failed Classify had set before the engine-error verdict.
    outcome = Outcome();
    outcome.verdict = Verdict::kEngineError;
  }
  const double milliseconds = (cli::MonotonicSeconds() - start) * 1000.0;
  const Decision decision = Decide(g_settings.policy, outcome);
  std::string problems;
  const sfsistat status = Apply(context, *connection, decision, &problems);
  char time[32];
  std::snprintf(time, sizeof(time), "%.2fms", milliseconds);
  LogLine(QueueId(context) + ": client=" + connection->clientText +
          " verdict=" + decision.logVerdict +
          " action=" + std::string(ActionName(decision.action)) + " time=" + time + problems);
  // The message is uncounted only after its action is applied and logged, so the drain at shutdown
  // waits for the verdict too.
  EndMessage(connection);
  return status;
}

// The message ends but the record stays for further messages on the connection.
sfsistat OnAbort(SMFICTX* context) {
  if (Connection* connection = Get(context); connection != nullptr) EndMessage(connection);
  return SMFIS_CONTINUE;
}

// The private pointer is cleared after the delete, so later callbacks of this context see null.
sfsistat OnClose(SMFICTX* context) {
  if (Connection* connection = Get(context); connection != nullptr) {
    EndMessage(connection);
    delete connection;
    smfi_setpriv(context, nullptr);
  }
  return SMFIS_CONTINUE;
}

}  // namespace

// Must run before smfi_main; the flags are the most the filter can use, and OnNegotiate narrows
// them to what the server offers.
bool RegisterFilter(FilterSettings settings, std::string* error) {
  g_settings = std::move(settings);
  smfiDesc description = {};
  description.xxfi_name = kFilterName;
  description.xxfi_version = SMFI_VERSION;
  description.xxfi_flags = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_QUARANTINE;
  description.xxfi_connect = OnConnect;
  description.xxfi_envfrom = OnMailFrom;
  description.xxfi_header = OnHeader;
  description.xxfi_eoh = OnEndOfHeaders;
  description.xxfi_body = OnBody;
  description.xxfi_eom = OnEndOfMessage;
  description.xxfi_abort = OnAbort;
  description.xxfi_close = OnClose;
  description.xxfi_negotiate = OnNegotiate;
  if (smfi_register(description) != MI_SUCCESS) {
    *error = "libmilter refused the filter's registration";
    return false;
  }
  return true;
}

void StopAcceptingMessages() {
  std::lock_guard<std::mutex> lock(g_inFlightMutex);
  g_stopping = true;
}

// True when the count reached zero within `seconds`; with 0 it only checks the count as it is now.
bool WaitForMessagesInFlight(double seconds) {
  std::unique_lock<std::mutex> lock(g_inFlightMutex);
  return g_inFlightDone.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [] { return g_inFlight == 0; });
}

// Every line of the milter, from main and from the callbacks, goes through here to standard error.
void LogLine(const std::string& text) {
  // One write per line, so that lines of concurrent connections do not mix.
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace sigspam::milter
