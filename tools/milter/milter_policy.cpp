/*
 * Maps action names to values and back, turns one message's outcome into a Decision under the
 * operator's Policy, and builds tagged subjects. Decide first picks the action and the header and
 * log words from the outcome's kind and verdict. It then adds the SMTP reply for a reject or a
 * tempfail. Last, it drops the header or sets subject tagging, depending on whether the action
 * keeps the message. Nothing here holds state, so calls from different threads do not affect each
 * other.
 */
#include "milter_policy.h"

namespace sigspam::milter {
namespace {

// One table serves both ParseAction and ActionName, so a name added here is parsed and printed
// alike; names match exactly, so "Reject" is not found.
constexpr std::array<std::pair<std::string_view, Action>, 5> kActionNames = {{
    {"accept", Action::kAccept},
    {"reject", Action::kReject},
    {"tempfail", Action::kTempfail},
    {"discard", Action::kDiscard},
    {"quarantine", Action::kQuarantine},
}};

// Only these two actions keep the message, so only they get a header or a tagged subject.
bool KeepsMessage(Action action) {
  return action == Action::kAccept || action == Action::kQuarantine;
}

}  // namespace

std::optional<Action> ParseAction(std::string_view name) {
  for (const auto& [text, action] : kActionNames) {
    if (text == name) return action;
  }
  return std::nullopt;
}

std::string_view ActionName(Action action) {
  for (const auto& [text, value] : kActionNames) {
    if (value == action) return text;
  }
  return "?";
}

Decision Decide(const Policy& policy, const Outcome& outcome) {
  Decision decision;
  bool spam = false;
  switch (outcome.kind) {
    // Returns at once instead of breaking: an accept needs no reply, it keeps the header, and
    // tagSubject stays false.
    case Outcome::Kind::kSkippedSize:
      decision.action = Action::kAccept;
      decision.header = "skipped; size";
      decision.logVerdict = "skipped size";
      return decision;
    case Outcome::Kind::kNoDefinitions:
      decision.action =
          policy.failMode == FailMode::kTempfail ? Action::kTempfail : Action::kAccept;
      decision.header = "skipped; no-definitions";
      decision.logVerdict = "skipped no-definitions";
      break;
    case Outcome::Kind::kClassified:
      // Indexes by the verdict's enum value, so Verdict's order must match the order of
      // Policy::actions.
      decision.action = policy.actions[static_cast<size_t>(outcome.verdict)];
      switch (outcome.verdict) {
        case Verdict::kSpamDefinition:
          spam = true;
          decision.header = "spam; definition=" + std::to_string(outcome.definitionId);
          decision.logVerdict = "spam definition=" + std::to_string(outcome.definitionId);
          break;
        case Verdict::kSpamBlockedSender:
          spam = true;
          decision.header = "spam; blocked-sender=" + outcome.blockedAddress;
          decision.logVerdict = "spam blocked-sender=" + outcome.blockedAddress;
          break;
        case Verdict::kClean:
          decision.header = "clean";
          decision.logVerdict = "clean";
          break;
        case Verdict::kEngineError:
          decision.header = "error";
          decision.logVerdict = "error";
          break;
      }
      break;
  }
  if (decision.action == Action::kReject) {
    decision.replyCode = "550";
    decision.replyStatus = "5.7.1";
    decision.replyText = policy.rejectText;
  } else if (decision.action == Action::kTempfail) {
    decision.replyCode = "451";
    decision.replyStatus = "4.7.1";
    decision.replyText = policy.tempfailText;
  }
  if (!KeepsMessage(decision.action)) {
    decision.header.clear();
  } else {
    // Only a spam verdict with a kept message and a nonempty tag sets this.
    decision.tagSubject = spam && !policy.subjectTag.empty();
  }
  return decision;
}

// Example with tag "[SPAM]" and leadingSpace: " Hello" becomes " [SPAM] Hello", " [SPAM] Hello"
// stays as it is, and an empty subject becomes " [SPAM]" with no trailing space.
std::string TaggedSubject(std::string_view subject, std::string_view tag, bool leadingSpace) {
  std::string_view text = subject;
  if (leadingSpace && text.starts_with(' ')) text.remove_prefix(1);
  std::string tagged = leadingSpace ? " " : "";
  if (!text.starts_with(tag)) {
    tagged.append(tag);
    if (!text.empty()) tagged += ' ';
  }
  tagged.append(text);
  return tagged;
}

}  // namespace sigspam::milter
