// What the milter does with a message: the operator's choices (an action
// per verdict, the texts, the skips) and the pure decision that turns one
// message's outcome into the reply, the headers and the log words. No
// libmilter and no engine here, so that every rule is testable alone.
#ifndef SIGSPAM_TOOLS_MILTER_MILTER_POLICY_H_
#define SIGSPAM_TOOLS_MILTER_MILTER_POLICY_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sigspam::milter {

// What happens to a message. kQuarantine accepts it into the mail
// server's hold queue (Postfix HOLD).
enum class Action { kAccept, kReject, kTempfail, kDiscard, kQuarantine };

// The action's name as options and log lines spell it; nullopt for an
// unknown name.
std::optional<Action> ParseAction(std::string_view name);
std::string_view ActionName(Action action);

// The four verdicts an operator chooses an action for, in the order of
// Policy::actions.
enum class Verdict { kSpamDefinition, kSpamBlockedSender, kClean, kEngineError };
inline constexpr size_t kVerdictCount = 4;

// What the milter does while the engine holds no definitions yet.
enum class FailMode { kAccept, kTempfail };

struct Policy {
  // Cautious defaults: every message is tagged and accepted; nothing is
  // lost while the operator learns what the engine finds.
  std::array<Action, kVerdictCount> actions = {Action::kAccept, Action::kAccept, Action::kAccept,
                                               Action::kAccept};
  std::string rejectText = "Message rejected as spam";
  std::string tempfailText = "Message deferred, try again later";
  std::string subjectTag;  // empty: the subject is left alone
  FailMode failMode = FailMode::kAccept;
};

// One message's outcome, as the milter established it.
struct Outcome {
  enum class Kind {
    kClassified,    // the engine gave `verdict`
    kSkippedSize,   // larger than the size limit: not classified
    kNoDefinitions  // the engine holds no definitions yet: not classified
  } kind = Kind::kClassified;
  Verdict verdict = Verdict::kClean;
  int definitionId = 0;        // kSpamDefinition
  std::string blockedAddress;  // kSpamBlockedSender: the address, or "relay"
};

// The reply to the mail server and the changes to the message.
struct Decision {
  Action action = Action::kAccept;
  // For kReject and kTempfail: SMTP code, enhanced status and text.
  std::string replyCode;
  std::string replyStatus;
  std::string replyText;
  // The X-Sigspam header value; empty when the message is not kept.
  std::string header;
  bool tagSubject = false;
  // What the log line says about the message, e.g. "spam definition=42".
  std::string logVerdict;
};

Decision Decide(const Policy& policy, const Outcome& outcome);

// The subject with the tag in front; `leadingSpace` keeps the space the
// mail server left after the colon. A subject that already starts with
// the tag is left as it is, so that mail that passes twice is tagged once.
std::string TaggedSubject(std::string_view subject, std::string_view tag, bool leadingSpace);

// Remembers whether the engine had definitions at the last message, so
// that the change, and not every message, is logged.
class DefinitionsWatch {
 public:
  // True when `loaded` differs from the previous call's (the first call
  // counts as a change only when nothing is loaded).
  bool Changed(bool loaded) { return loaded_.exchange(loaded) != loaded; }

 private:
  std::atomic<bool> loaded_{true};
};

}  // namespace sigspam::milter

#endif  // SIGSPAM_TOOLS_MILTER_MILTER_POLICY_H_
