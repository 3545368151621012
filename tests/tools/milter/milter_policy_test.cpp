// The milter's decisions without a mail server: what each outcome becomes
// under the operator's choices, the subject tag, the local networks and
// the configuration file.
#include "milter_policy.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config_file.h"
#include "network_list.h"
#include "support/temp_dir.h"

namespace sigspam::milter {
namespace {

// The id 42 and the address are what the expected header and log texts in the cases below carry;
// other verdicts leave both at their defaults.
Outcome Classified(Verdict verdict) {
  Outcome outcome;
  outcome.verdict = verdict;
  outcome.definitionId = verdict == Verdict::kSpamDefinition ? 42 : 0;
  if (verdict == Verdict::kSpamBlockedSender) outcome.blockedAddress = "203.0.113.66";
  return outcome;
}

// Only the kind is set; the verdict keeps its default, so the cases show that skips do not depend
// on it.
Outcome Skipped(Outcome::Kind kind) {
  Outcome outcome;
  outcome.kind = kind;
  return outcome;
}

// The expected parts of a Decision for one policy and outcome; an empty replyCode or header means
// none is given.
struct DecideCase {
  const char* name;
  Policy policy;
  Outcome outcome;
  Action action;
  const char* replyCode;
  const char* header;
  bool tagSubject;
  const char* logVerdict;
};

// Changes one verdict's action and the tag on a default policy; the other verdicts keep the
// defaults, which the cases show to be accept.
Policy With(Verdict verdict, Action action, const char* tag = "") {
  Policy policy;
  policy.actions[static_cast<size_t>(verdict)] = action;
  policy.subjectTag = tag;
  return policy;
}

// With every verdict rejected, an accept in a skipped case can only come from the skip itself.
Policy RejectingEverything() {
  Policy policy;
  policy.actions.fill(Action::kReject);
  return policy;
}

// The no-definitions cases show that this fail mode turns that skip into a 451 deferral instead of
// an accept.
Policy FailingTemporarily() {
  Policy policy;
  policy.failMode = FailMode::kTempfail;
  return policy;
}

TEST(MilterDecisionTest, EachOutcomeUnderEachChoice) {
  // The clean verdict is set to accept, as by default, only to get a policy that carries the tag.
  const Policy tagged = With(Verdict::kClean, Action::kAccept, "[SPAM]");
  const DecideCase cases[] = {
      // The defaults keep every message and say why in the header.
      {"spam kept by default", Policy(), Classified(Verdict::kSpamDefinition), Action::kAccept, "",
       "spam; definition=42", false, "spam definition=42"},
      {"blocked sender kept by default", Policy(), Classified(Verdict::kSpamBlockedSender),
       Action::kAccept, "", "spam; blocked-sender=203.0.113.66", false,
       "spam blocked-sender=203.0.113.66"},
      {"clean", Policy(), Classified(Verdict::kClean), Action::kAccept, "", "clean", false,
       "clean"},
      {"engine error kept by default", Policy(), Classified(Verdict::kEngineError), Action::kAccept,
       "", "error", false, "error"},
      // The tag goes on spam only, and only on spam that is kept.
      {"spam tagged", tagged, Classified(Verdict::kSpamDefinition), Action::kAccept, "",
       "spam; definition=42", true, "spam definition=42"},
      {"clean never tagged", tagged, Classified(Verdict::kClean), Action::kAccept, "", "clean",
       false, "clean"},
      {"quarantined blocked sender tagged",
       With(Verdict::kSpamBlockedSender, Action::kQuarantine, "[SPAM]"),
       Classified(Verdict::kSpamBlockedSender), Action::kQuarantine, "",
       "spam; blocked-sender=203.0.113.66", true, "spam blocked-sender=203.0.113.66"},
      // Mail that is not kept gets no header, and refusals a reply.
      {"spam rejected", With(Verdict::kSpamDefinition, Action::kReject, "[SPAM]"),
       Classified(Verdict::kSpamDefinition), Action::kReject, "550", "", false,
       "spam definition=42"},
      {"spam discarded", With(Verdict::kSpamDefinition, Action::kDiscard),
       Classified(Verdict::kSpamDefinition), Action::kDiscard, "", "", false, "spam definition=42"},
      {"engine error deferred", With(Verdict::kEngineError, Action::kTempfail),
       Classified(Verdict::kEngineError), Action::kTempfail, "451", "", false, "error"},
      // Skips ignore the verdict actions.
      {"oversized accepted whatever the actions", RejectingEverything(),
       Skipped(Outcome::Kind::kSkippedSize), Action::kAccept, "", "skipped; size", false,
       "skipped size"},
      {"no definitions, fail mode accept", RejectingEverything(),
       Skipped(Outcome::Kind::kNoDefinitions), Action::kAccept, "", "skipped; no-definitions",
       false, "skipped no-definitions"},
      {"no definitions, fail mode tempfail", FailingTemporarily(),
       Skipped(Outcome::Kind::kNoDefinitions), Action::kTempfail, "451", "", false,
       "skipped no-definitions"},
  };
  for (const DecideCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Decision decision = Decide(c.policy, c.outcome);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.replyCode, c.replyCode);
    EXPECT_EQ(decision.header, c.header);
    EXPECT_EQ(decision.tagSubject, c.tagSubject);
    EXPECT_EQ(decision.logVerdict, c.logVerdict);
    // A refusal's status and text are checked only here: 5.7.1 with the policy's rejectText for a
    // reject, 4.7.1 with tempfailText for a deferral.
    if (decision.action == Action::kReject) {
      EXPECT_EQ(decision.replyStatus, "5.7.1");
      EXPECT_EQ(decision.replyText, c.policy.rejectText);
    }
    if (decision.action == Action::kTempfail) {
      EXPECT_EQ(decision.replyStatus, "4.7.1");
      EXPECT_EQ(decision.replyText, c.policy.tempfailText);
    }
  }
}

// ParseAction and ActionName are inverses over the five names; parsing is case-sensitive and
// refuses the empty string.
TEST(MilterDecisionTest, ActionNamesRoundTrip) {
  for (const char* name : {"accept", "reject", "tempfail", "discard", "quarantine"}) {
    const std::optional<Action> action = ParseAction(name);
    ASSERT_TRUE(action.has_value()) << name;
    EXPECT_EQ(ActionName(*action), name);
  }
  EXPECT_FALSE(ParseAction("Reject").has_value());
  EXPECT_FALSE(ParseAction("").has_value());
}

TEST(MilterDecisionTest, SubjectTag) {
  const struct {
    const char* subject;
    bool leadingSpace;
    const char* tagged;
  } cases[] = {
      {"Cheap pills", false, "[SPAM] Cheap pills"},
      {" Cheap pills", true, " [SPAM] Cheap pills"},
      {"[SPAM] Cheap pills", false, "[SPAM] Cheap pills"},  // tagged once only
      {" [SPAM] Cheap pills", true, " [SPAM] Cheap pills"},
      {"", false, "[SPAM]"},
      {" ", true, " [SPAM]"},
  };
  // With leadingSpace the single leading blank stays before the tag; a subject already starting
  // with the tag is left unchanged, and an empty one becomes the tag alone.
  for (const auto& c : cases) {
    EXPECT_EQ(TaggedSubject(c.subject, "[SPAM]", c.leadingSpace), c.tagged)
        << "\"" << c.subject << "\"";
  }
}

// Changed(loaded) is true only when the state differs from the previous call's, starting as if
// definitions were loaded.
TEST(MilterDecisionTest, DefinitionsWatchReportsChangesOnly) {
  DefinitionsWatch watch;
  EXPECT_FALSE(watch.Changed(true));  // loaded from the start: nothing to say
  EXPECT_TRUE(watch.Changed(false));
  EXPECT_FALSE(watch.Changed(false));  // once, not per message
  EXPECT_TRUE(watch.Changed(true));
  EXPECT_FALSE(watch.Changed(true));
}

TEST(NetworkListTest, Membership) {
  NetworkList networks;
  std::string error;
  // The blanks around two of the blocks show that Add trims them; an address without a prefix
  // covers that one host.
  for (const char* cidr : {" 10.0.0.0/8", "192.168.16.0/20", "198.51.100.7 ", "2001:db8::/32"}) {
    ASSERT_TRUE(networks.Add(cidr, &error)) << error;
  }
  const struct {
    const char* address;
    bool inside;
  } cases[] = {
      {"10.255.1.2", true},       {"11.0.0.1", false},
      {"192.168.31.255", true},   {"192.168.32.0", false},  // the prefix ends mid-byte
      {"192.168.15.255", false},  {"198.51.100.7", true},
      {"198.51.100.8", false},    {"2001:db8:1::5", true},
      {"2001:db9::1", false},     {"::ffff:10.1.2.3", true},  // IPv4-mapped is IPv4
      {"::ffff:11.1.2.3", false},
  };
  for (const auto& c : cases) {
    IpAddress address;
    ASSERT_TRUE(ParseIpAddress(c.address, &address)) << c.address;
    EXPECT_EQ(networks.Contains(address), c.inside) << c.address;
  }

  // A zero-length IPv4 prefix matches every IPv4 address, yet never an IPv6 one such as ::1.
  NetworkList everything;
  ASSERT_TRUE(everything.Add("0.0.0.0/0", &error));
  IpAddress any;
  ASSERT_TRUE(ParseIpAddress("203.0.113.1", &any));
  EXPECT_TRUE(everything.Contains(any));
  ASSERT_TRUE(ParseIpAddress("::1", &any));
  EXPECT_FALSE(everything.Contains(any));  // families never mix
}

// Refused: no address, a host name, a prefix past 32 or 128 bits, an empty, negative, padded or
// trailing-garbage prefix, and a three-byte address; each error quotes the block given.
TEST(NetworkListTest, MalformedBlocksAreRefused) {
  for (const char* cidr : {"", "mail.example.org", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1",
                           "10.0.0.0/8x", "::1/129", "10.0.0/8", "10.0.0.0/0008"}) {
    NetworkList networks;
    std::string error;
    EXPECT_FALSE(networks.Add(cidr, &error)) << cidr;
    EXPECT_NE(error.find(cidr), std::string::npos) << error;
  }
}

// The configuration file feeds the same options as the command line, and
// the command line wins.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Unknown keys in the file are errors, -c or --config names the file, and local-networks values
  // are split on commas.
  ConfigFileTest() {
    app_.config_formatter(std::make_shared<KeyValueConfig>());
    app_.allow_config_extras(CLI::config_extras_mode::error);
    app_.set_config("-c,--config");
    app_.add_option("--on-spam", onSpam_);
    app_.add_option("--reject-text", rejectText_);
    app_.add_option("--local-networks", networks_)->delimiter(',');
    app_.add_flag("--verbose", verbose_);
  }

  // Parses `arguments` after "--config <file holding text>"; the error
  // text, empty on success.
  std::string Parse(const std::string& text, std::vector<std::string> arguments = {}) {
    // Each call rewrites the same file in the fixture's directory.
    const std::string path = dir_.File("milter.conf");
    std::ofstream(path) << text;
    arguments.insert(arguments.begin(), {"--config", path});
    std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
    // A CLI11 parse error becomes the returned text, so tests can search it for the line or key it
    // names.
    try {
      app_.parse(arguments);
    } catch (const CLI::ParseError& e) {
      return e.what();
    }
    return "";
  }

  testing::TempDir dir_;
  CLI::App app_;
  // Stays "accept" when neither the file nor the command line sets on-spam.
  std::string onSpam_ = "accept";
  std::string rejectText_;
  std::vector<std::string> networks_;
  bool verbose_ = false;
};

TEST_F(ConfigFileTest, ValuesCommentsAndQuotes) {
  // Covers a comment line, a blank line, blanks around "=", double quotes that keep inner blanks,
  // and a CRLF line end.
  ASSERT_EQ(Parse("# milter settings\n"
                  "\n"
                  "on-spam = reject\n"
                  "reject-text =   \"  Go away, spammer  \"\n"
                  "local-networks = 127.0.0.0/8, 10.0.0.0/8\r\n"
                  "verbose = true\n"),
            "");
  EXPECT_EQ(onSpam_, "reject");
  EXPECT_EQ(rejectText_, "  Go away, spammer  ");
  // The blank after the comma stays; the network list ignores it.
  EXPECT_EQ(networks_, (std::vector<std::string>{"127.0.0.0/8", " 10.0.0.0/8"}));
  EXPECT_TRUE(verbose_);
}

TEST_F(ConfigFileTest, CommandLineOverridesTheFile) {
  // The command line replaces on-spam, while reject-text, given only in the file, keeps the file's
  // value.
  ASSERT_EQ(Parse("on-spam = reject\nreject-text = No\n", {"--on-spam", "quarantine"}), "");
  EXPECT_EQ(onSpam_, "quarantine");
  EXPECT_EQ(rejectText_, "No");
}

TEST_F(ConfigFileTest, BadLinesAreNamed) {
  // Lines count from 1, the good line included; a line without "=" and one with no key are both
  // refused with their line number.
  EXPECT_NE(Parse("on-spam = reject\nreject\n").find("line 2"), std::string::npos);
  EXPECT_NE(Parse("= reject\n").find("line 1"), std::string::npos);
  // An unknown key is refused by name, because extras are errors.
  EXPECT_NE(Parse("no-such-option = 1\n").find("no-such-option"), std::string::npos);
}

}  // namespace
}  // namespace sigspam::milter
