// sigspam-milter: hosts the sigspam engine in a mail server's content
// filter chain (Postfix, Sendmail) through the milter protocol.
#include <fcntl.h>
#include <libmilter/mfapi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config_file.h"
#include "engine_cli_options.h"
#include "engine_library.h"
#include "engine_options.h"
#include "engine_session.h"
#include "milter_filter.h"
#include "milter_policy.h"

namespace {

namespace cli = sigspam::cli;
namespace milter = sigspam::milter;

// Exit status for bad options, a library that cannot be loaded, and a socket that cannot be set
// up; a failing smfi_main gives 1 instead.
constexpr int kExitError = 2;

constexpr char kFooter[] =
    "ACTION is one of accept, reject (550), tempfail (451), discard, quarantine (the mail\n"
    "server's hold queue). Messages that are kept get an X-Sigspam header:\n"
    "  spam; definition=ID | spam; blocked-sender=IP | clean | error |\n"
    "  skipped; size | skipped; no-definitions\n"
    "Authenticated senders and clients of --local-networks are let through unscanned.\n"
    "Every message gives one log line on standard error: queue ID, client, verdict,\n"
    "action and the time taken. SIGTERM or SIGINT stop the milter once the messages\n"
    "under way are done.";

// Defaults the command line and the configuration file start from; each field is bound to one
// option in main.
struct Options {
  std::string socket = "inet:8891@127.0.0.1";
  std::string onDefinition = "accept";
  std::string onBlockedSender = "accept";
  std::string onClean = "accept";
  std::string onEngineError = "accept";
  std::string failMode = "accept";
  // The reply texts default to those of a default-built Policy, so --help shows the same texts the
  // filter would use.
  std::string rejectText = milter::Policy().rejectText;
  std::string tempfailText = milter::Policy().tempfailText;
  std::string subjectTag;
  std::vector<std::string> localNetworks;
  // 10 MiB; --max-size parses sizes such as "5mb" into this byte count.
  size_t maxSize = 10 * 1024 * 1024;
  int retrySeconds = 60;
  int drainSeconds = 60;
  int timeoutSeconds = 600;
  cli::EngineOptions engine;
};

void Fail(const std::string& text) { std::fprintf(stderr, "sigspam-milter: %s\n", text.c_str()); }

// Reply texts go into an SMTP reply line as they are.
bool UsableReplyText(const std::string& name, const std::string& text) {
  // CR or LF would break the reply line, and "%" is refused outright; an empty text is refused
  // too.
  if (text.empty() || text.find_first_of("\r\n%") != std::string::npos) {
    Fail("--" + name + " must be one line of text without \"%\"");
    return false;
  }
  return true;
}

// Fills the filter's settings from the parsed options; false, after a message on standard error,
// on the first value that cannot be used, leaving settings partly filled.
bool BuildSettings(const Options& options, milter::FilterSettings* settings) {
  const std::pair<const std::string*, milter::Verdict> choices[] = {
      {&options.onDefinition, milter::Verdict::kSpamDefinition},
      {&options.onBlockedSender, milter::Verdict::kSpamBlockedSender},
      {&options.onClean, milter::Verdict::kClean},
      {&options.onEngineError, milter::Verdict::kEngineError}};
  for (const auto& [name, verdict] : choices) {
    // The action names were already limited to the five members by the options' IsMember checks,
    // which is what the dereference of ParseAction's result relies on.
    settings->policy.actions[static_cast<size_t>(verdict)] = *milter::ParseAction(*name);
  }
  // Any fail mode other than "tempfail" means accept.
  settings->policy.failMode =
      options.failMode == "tempfail" ? milter::FailMode::kTempfail : milter::FailMode::kAccept;
  if (!UsableReplyText("reject-text", options.rejectText) ||
      !UsableReplyText("tempfail-text", options.tempfailText)) {
    return false;
  }
  // An empty tag passes this check and leaves subjects alone.
  if (options.subjectTag.find_first_of("\r\n") != std::string::npos) {
    Fail("--subject-tag must be one line of text");
    return false;
  }
  settings->policy.rejectText = options.rejectText;
  settings->policy.tempfailText = options.tempfailText;
  settings->policy.subjectTag = options.subjectTag;
  // Each CIDR block is added on its own, so the first one that cannot be parsed stops the start
  // with its error.
  for (const std::string& network : options.localNetworks) {
    std::string error;
    if (!settings->localNetworks.Add(network, &error)) {
      Fail("--local-networks: " + error);
      return false;
    }
  }
  settings->maxSize = options.maxSize;
  return true;
}

// Tries the update service again while it could not be reached at start,
// until it answers or the milter stops.
class UpdateRetry {
 public:
  // The thread starts in the constructor body, after mutex_, wake_, stop_ and lastError_ are
  // built, so Run never sees them unconstructed.
  UpdateRetry(cli::EngineSession* session, int seconds, std::string firstError)
      : session_(session), seconds_(seconds), lastError_(std::move(firstError)) {
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ is set under the mutex so that the waiting predicate cannot miss it between its check
  // and its wait; join then waits for any RetryUpdate under way.
  ~UpdateRetry() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns false only when the interval passes with stop_ still false, which starts
    // another attempt; true means the destructor asked to stop.
    while (!wake_.wait_for(lock, std::chrono::seconds(seconds_), [this] { return stop_; })) {
      // The lock is released for the update itself, so that the destructor can set stop_ while an
      // attempt is under way; the thread still finishes that attempt before it checks stop_ again.
      lock.unlock();
      const cli::UpdateReport report = session_->RetryUpdate();
      lock.lock();
      if (report.updated) {
        milter::LogLine("the definitions service answers again: " +
                        std::to_string(cli::EngineExports().GetDefinitionCount()) +
                        " definitions, updated in the background from now on");
        // Once an update succeeds the thread ends by itself; the later join in the destructor
        // returns at once.
        return;
      }
      // Only this thread reads or writes lastError_ after construction, so repeated failures with
      // the same error give one log line.
      if (report.error != lastError_) {  // a new reason, not every attempt
        lastError_ = report.error;
        milter::LogLine("still cannot update: " + report.error);
      }
    }
  }

  cli::EngineSession* session_;
  int seconds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string lastError_;
  std::thread thread_;
};

// libmilter answers the end of a message in several small writes (each
// header change, then the verdict) and leaves Nagle's algorithm on: the
// verdict then waits for the mail server's delayed acknowledgement, some
// 40 ms per message. Connections accepted on a TCP listening socket take
// its TCP_NODELAY, and libmilter does not hand its socket out, so the
// listening sockets among our descriptors get it here.
void DisableNagleOnListeners() {
  std::error_code ec;
  // The error_code form throws nothing: without /proc the loop sees no entries and nothing is
  // changed.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      // Entries whose name is not a number are skipped.
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    int listening = 0;
    socklen_t length = sizeof(listening);
    sockaddr_storage address{};
    socklen_t addressLength = sizeof(address);
    // Only listening sockets bound to IPv4 or IPv6 qualify; descriptors that are not sockets fail
    // getsockopt, and a unix socket has no Nagle to turn off.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
      continue;
    }
    const int on = 1;
    // The result is not checked; a socket that refuses keeps its default.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "sigspam-milter: classify mail in the mail server (Postfix, Sendmail) with the sigspam "
      "engine, through the milter protocol"};
  app.footer(kFooter);
  // Every option captures its default, so --help shows it and to_config can write it.
  app.option_defaults()->always_capture_default();
  app.config_formatter(std::make_shared<milter::KeyValueConfig>());
  // A key in the configuration file that names no option is a parse error instead of being
  // ignored.
  app.allow_config_extras(CLI::config_extras_mode::error);
  // The file is read during parse; values given on the command line take precedence over its
  // lines.
  app.set_config("-c,--config", "",
                 "Configuration file: one \"option = value\" per line (option names without "
                 "\"--\"); options given here override it");

  Options options;
  app.add_option("-s,--socket", options.socket,
                 "Where to listen: inet:PORT@ADDRESS, inet6:PORT@ADDRESS or unix:PATH");
  // One list serves all four action options, so each accepts exactly these five names.
  const std::vector<std::string> actions = {"accept", "reject", "tempfail", "discard",
                                            "quarantine"};
  const char* group = "Actions";
  app.add_option("--on-spam", options.onDefinition, "ACTION for spam found by a definition")
      ->check(CLI::IsMember(actions))
      ->group(group);
  app.add_option("--on-blocked-sender", options.onBlockedSender,
                 "ACTION for mail from a blocked sender address")
      ->check(CLI::IsMember(actions))
      ->group(group);
  app.add_option("--on-clean", options.onClean, "ACTION for clean mail")
      ->check(CLI::IsMember(actions))
      ->group(group);
  app.add_option("--on-engine-error", options.onEngineError,
                 "ACTION when the message could not be classified")
      ->check(CLI::IsMember(actions))
      ->group(group);
  app.add_option("--fail-mode", options.failMode,
                 "What to do while the engine has no definitions (first start, server down, no "
                 "cache): accept (unscanned) or tempfail; logged once, not per message")
      ->check(CLI::IsMember({"accept", "tempfail"}))
      ->group(group);
  app.add_option("--reject-text", options.rejectText, "Text of the 550 reply for rejected mail")
      ->group(group);
  app.add_option("--tempfail-text", options.tempfailText, "Text of the 451 reply for deferred mail")
      ->group(group);
  app.add_option("--subject-tag", options.subjectTag,
                 "Put this text in front of the subject of spam that is kept (e.g. \"[SPAM]\"); "
                 "empty: the subject is left alone")
      ->group(group);
  group = "Skips";
  // "a,b" on one option gives two networks; the option may also be repeated.
  app.add_option("--local-networks", options.localNetworks,
                 "Clients let through unscanned: CIDR blocks, comma-separated "
                 "(e.g. 127.0.0.0/8,10.0.0.0/8,::1)")
      ->delimiter(',')
      ->group(group);
  // AsSizeValue(false) takes kb as 1024 bytes, so "1mb" is 1048576.
  app.add_option("--max-size", options.maxSize,
                 "Messages larger than this (headers and body) are accepted unscanned, with "
                 "\"X-Sigspam: skipped; size\"; a number of bytes, or with kb, mb")
      ->transform(CLI::AsSizeValue(false))
      ->group(group);
  group = "Service";
  app.add_option("--retry-seconds", options.retrySeconds,
                 "When the definitions server cannot be reached at start, ask it again this "
                 "often (the cache files serve meanwhile)")
      ->check(CLI::Range(1, 86400))
      ->group(group);
  app.add_option("--drain-seconds", options.drainSeconds,
                 "At SIGTERM, wait at most this long for the messages under way")
      ->check(CLI::Range(0, 3600))
      ->group(group);
  app.add_option("--timeout", options.timeoutSeconds,
                 "Seconds of silence from the mail server after which a connection is dropped")
      ->check(CLI::Range(1, 86400))
      ->group(group);
  cli::AddEngineOptions(&app, &options.engine, false);

  try {
    // CallForHelp exits with CLI11's own code for help; any other parse error is printed and gives
    // kExitError.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitError;
  }

  milter::FilterSettings settings;
  if (!BuildSettings(options, &settings)) return kExitError;

  std::string error;
  // The library is loaded before the engine options are resolved and before any engine call.
  if (!cli::LoadEngineLibrary(&error)) {
    Fail(error);
    return kExitError;
  }
  cli::EngineSettings engineSettings;
  if (!cli::ResolveEngineOptions(options.engine, &engineSettings, &error)) {
    Fail(error);
    return kExitError;
  }

  // The engine prints progress hints on standard output whatever its debug
  // level; the milter's own lines go to standard error.
  const int sink = options.engine.verbose ? 2 : open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Verbose runs copy standard output onto standard error; otherwise it goes to /dev/null, and if
  // that cannot be opened standard output stays as it is.
  if (sink >= 0) dup2(sink, 1);

  // libmilter waits for these signals on a thread of its own; every other
  // thread, the engine's workers included, must leave them to it.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&signals, signal);
  // The mask is set before any thread exists, so the threads the session, UpdateRetry and
  // libmilter start later inherit it; blocking after them would leave those signals deliverable to
  // them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Only RegisterFilter fills error, so an empty error here means smfi_setconn or smfi_settimeout
  // refused, reported as a bad socket.
  if (!milter::RegisterFilter(std::move(settings), &error) ||
      smfi_setconn(options.socket.data()) != MI_SUCCESS ||
      smfi_settimeout(options.timeoutSeconds) != MI_SUCCESS) {
    Fail(error.empty() ? "bad --socket " + options.socket : error);
    return kExitError;
  }
  // Opening the socket here makes a bad address fail before the engine starts; true asks libmilter
  // to remove a stale unix socket first.
  if (smfi_opensocket(true) != MI_SUCCESS) {
    Fail("cannot listen on " + options.socket);
    return kExitError;
  }
  // Needs the listening socket that smfi_opensocket just created; connections accepted from it
  // then take TCP_NODELAY.
  DisableNagleOnListeners();

  int status = 0;
  {
    // The session, and the engine with it, ends when this block closes, before "stopped" is
    // logged.
    cli::EngineSession session;
    const cli::UpdateReport report = session.Start(engineSettings, false, options.engine.verbose);
    std::unique_ptr<UpdateRetry> retry;
    const std::string counts =
        std::to_string(cli::EngineExports().GetDefinitionCount()) + " definitions, " +
        std::to_string(cli::EngineExports().GetIPCount()) + " blocked addresses";
    if (report.updated) {
      milter::LogLine("updated from " + report.server + ": " + counts);
    } else {
      milter::LogLine("cannot update from " + report.server + ": " + report.error +
                      "; serving the cached data in " + report.cacheDirectory + " (" + counts +
                      "), asking again every " + std::to_string(options.retrySeconds) + " s");
      // The background retry exists only when the first update failed; otherwise the update in the
      // session carries on by itself.
      retry = std::make_unique<UpdateRetry>(&session, options.retrySeconds, report.error);
    }
    milter::LogLine("listening on " + options.socket);
    // smfi_main blocks until libmilter stops, on SIGTERM or SIGINT among others; a failure there
    // gives exit status 1.
    status = smfi_main() == MI_SUCCESS ? 0 : 1;

    // From here each new MAIL FROM gets a 421 tempfail, so the in-flight count can only fall while
    // it is awaited.
    milter::StopAcceptingMessages();
    // With --drain-seconds 0 this only checks whether the count is already zero.
    if (!milter::WaitForMessagesInFlight(options.drainSeconds)) {
      milter::LogLine("stopping with messages still under way after " +
                      std::to_string(options.drainSeconds) + " s");
    }
    // The retry thread calls into the session, so it is stopped and joined before the session
    // ends.
    retry.reset();
    // The session's end terminates the engine, which rewrites the cache files.
  }
  milter::LogLine("stopped");
  return status;
}
