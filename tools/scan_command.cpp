/*
 * Runs a scan: the input files are collected and the engine opened, then a single reading thread
 * streams each file's messages as numbered jobs. The jobs are classified either inline or by a
 * pool of workers fed through a bounded queue, and each outcome is printed in input order.
 * ProduceJobs gives every job a sequence number, Classify carries it into the Outcome, and
 * ResultPrinter holds early outcomes until all before them are printed, counting them and
 * advancing the progress bar as it goes. The final totals decide the exit status: errors first,
 * then any spam, else clean.
 */
#include "scan_command.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

#include "command_support.h"
#include "engine_library.h"
#include "engine_session.h"
#include "input_stream.h"
#include "mailbox_reader.h"
#include "message_input.h"
#include "progress_bar.h"
#include "tool_output.h"

namespace sigspam::cli {
namespace {

using nlohmann::json;

// One message to classify, and what went wrong reading its file; or only
// what went wrong (a file that yields no message).
struct Job {
  // Position in the whole run, set by ProduceJobs; ResultPrinter prints outcomes in this order.
  size_t sequence = 0;
  std::string path;
  int index = 0;          // 1-based position in its file
  bool labelled = false;  // show the index (the mbox holds several messages)
  bool hasMessage = false;
  std::string message;  // at most the part the engine reads
  uint64_t size = 0;    // of the whole message
  // The jobs of one file add up to what its stream consumed, so the progress bar ends at the total
  // it was given.
  uint64_t bytes = 0;   // of the file, for progress
  std::vector<ReadProblem> problems;
};

struct Outcome {
  size_t sequence = 0;
  std::string path;
  int index = 0;
  bool labelled = false;
  bool classified = false;
  uint64_t size = 0;
  // True when the engine saw only a prefix of the message.
  bool cut = false;
  uint64_t bytes = 0;
  int verdict = SIGSPAM_CLEAN;
  int definition = 0;
  std::vector<ReadProblem> problems;
};

struct Totals {
  uint64_t messages = 0;
  uint64_t byDefinition = 0;
  uint64_t bySender = 0;
  uint64_t errors = 0;
  uint64_t spam() const { return byDefinition + bySender; }
};

// With the replace handler, invalid UTF-8 becomes U+FFFD instead of making dump throw.
std::string JsonLine(const json& value) {
  // Paths need not be UTF-8; JSON must be.
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Prints outcomes in the order of the input, whatever order the threads
// finish them in, and keeps the counts.
class ResultPrinter {
 public:
  ResultPrinter(const ScanOptions& options, ProgressBar* progress)
      : options_(options), progress_(progress) {}

  // May be called from any worker thread. It stores the outcome by sequence, then prints every
  // consecutive one from next_ on. For example, with next_ at 3 and outcome 5 pending, delivering
  // 3 prints 3, finds no 4 and stops, and 5 waits until 4 arrives. Sequences must therefore be
  // unique and gapless from 0, or every outcome after a gap stays unprinted.
  void Deliver(Outcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.emplace(outcome.sequence, std::move(outcome));
    for (auto it = pending_.find(next_); it != pending_.end(); it = pending_.find(next_)) {
      Print(it->second);
      pending_.erase(it);
      ++next_;
    }
  }

  // A path that yields no message at all (missing, unlistable).
  void Problem(const std::string& path, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted as an error with no index, so the scan ends with kExitError.
    Report(true, path, 0, false, reason);
  }

  // Taken under the lock; read only after every worker has joined, so it holds the final counts.
  Totals totals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return totals_;
  }

 private:
  static std::string Label(const std::string& path, int index, bool labelled) {
    // An index of 0 marks a problem of the file itself and is never shown.
    return labelled && index > 0 ? path + "#" + std::to_string(index) : path;
  }

  // An error (counted; the exit status tells) or a warning, on standard
  // error and among the JSON lines.
  void Report(bool error, const std::string& path, int index, bool labelled,
              const std::string& text) {
    if (error) ++totals_.errors;
    // The bar shares standard error with these lines, so it is erased first rather than drawn
    // over.
    progress_->Clear();
    const std::string line = Label(path, index, labelled) + ": " + text;
    if (error) {
      PrintError(line);
    } else {
      PrintWarning(line);
    }
    // In JSON mode the same text also goes to the results stream, under a key named like its type.
    if (options_.json) {
      const char* type = error ? "error" : "warning";
      json value = {{"type", type}, {"path", path}, {type, text}};
      if (labelled && index > 0) value["index"] = index;
      std::fputs(JsonLine(value).c_str(), Out());
    }
  }

  // Runs under the printer's lock and in sequence order. Each classified message is counted, with
  // the two spam verdicts counted apart.
  void Print(const Outcome& outcome) {
    if (outcome.classified) {
      ++totals_.messages;
      if (outcome.verdict == SIGSPAM_SPAM_DEFINITION) ++totals_.byDefinition;
      if (outcome.verdict == SIGSPAM_SPAM_BLOCKED_IP) ++totals_.bySender;
      const bool spam = outcome.verdict != SIGSPAM_CLEAN;
      if (spam || !options_.onlySpam) {
        // The bar lives on standard error; it needs erasing only when the results share the
        // terminal.
        if (OutIsTerminal()) progress_->Clear();
        const std::string line =
            options_.json
                ? JsonText(outcome)
                : PlainText(outcome, Label(outcome.path, outcome.index, outcome.labelled));
        std::fputs(line.c_str(), Out());
      }
      // A truncated message still gets its verdict line, followed by a warning giving its full
      // size.
      if (outcome.cut) {
        Report(false, outcome.path, outcome.index, outcome.labelled,
               std::to_string(outcome.size) +
                   " bytes, more than the engine reads: classified on its first " +
                   std::to_string(kEngineMessageLimit) + " bytes");
      }
    }
    // Each read problem is labelled by its own index, which need not be the message's.
    for (const ReadProblem& problem : outcome.problems) {
      Report(problem.error, outcome.path, problem.index, outcome.labelled, problem.text);
    }
    // The bytes move the bar even for a job with no message, but only classified jobs count as
    // messages.
    progress_->Advance(outcome.bytes, outcome.classified);
  }

  static std::string PlainText(const Outcome& outcome, std::string line) {
    switch (outcome.verdict) {
      case SIGSPAM_SPAM_DEFINITION:
        return line + ": spam (definition " + std::to_string(outcome.definition) + ")\n";
      case SIGSPAM_SPAM_BLOCKED_IP:
        return line + ": spam (blocked sender)\n";
      default:
        return line + ": clean\n";
    }
  }

  static std::string JsonText(const Outcome& outcome) {
    json line = {{"type", "message"}, {"path", outcome.path}};
    if (outcome.labelled) line["index"] = outcome.index;
    switch (outcome.verdict) {
      case SIGSPAM_SPAM_DEFINITION:
        line["verdict"] = "spam";
        line["reason"] = "definition";
        line["definition"] = outcome.definition;
        break;
      case SIGSPAM_SPAM_BLOCKED_IP:
        line["verdict"] = "spam";
        line["reason"] = "blocked sender";
        break;
      default:
        line["verdict"] = "clean";
    }
    return JsonLine(line);
  }

  const ScanOptions& options_;
  ProgressBar* progress_;
  std::mutex mutex_;
  std::map<size_t, Outcome> pending_;
  size_t next_ = 0;
  Totals totals_;
};

// A bounded hand-over from the reading thread to the classifying ones, so
// that a large mailbox is not held in memory all at once.
class JobQueue {
 public:
  explicit JobQueue(size_t capacity) : capacity_(capacity) {}

  void Push(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks the reading thread while capacity_ jobs wait, which bounds how many messages are held
    // at once.
    notFull_.wait(lock, [&] { return jobs_.size() < capacity_; });
    jobs_.push_back(std::move(job));
    notEmpty_.notify_one();
  }

  // False once the queue is closed and drained.
  bool Pop(Job* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Wakes on a new job or on Close. Jobs still queued after closing are handed out, so nothing
    // pushed is lost.
    notEmpty_.wait(lock, [&] { return !jobs_.empty() || closed_; });
    if (jobs_.empty()) return false;
    *job = std::move(jobs_.front());
    jobs_.pop_front();
    notFull_.notify_one();
    return true;
  }

  // Called after the last Push; it wakes every waiting worker so each one returns false once the
  // queue is empty.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<Job> jobs_;
  bool closed_ = false;
};

// Moves a job into an outcome and calls the engine only when the job holds a message. A job with
// only problems yields an unclassified outcome that still carries its bytes and problems.
Outcome Classify(Job job) {
  Outcome outcome;
  outcome.sequence = job.sequence;
  outcome.path = std::move(job.path);
  outcome.index = job.index;
  outcome.labelled = job.labelled;
  outcome.bytes = job.bytes;
  outcome.size = job.size;
  // size is the whole message while message is the kept prefix, so a larger size means it was cut.
  outcome.cut = job.size > job.message.size();
  outcome.problems = std::move(job.problems);
  if (job.hasMessage) {
    // The engine reads the message up to its first NUL byte.
    outcome.verdict = EngineExports().IsSpamByMime(job.message.c_str(), &outcome.definition);
    outcome.classified = true;
  }
  return outcome;
}

// Reads the files in order, each as a stream, and hands each message to
// `emit` as soon as it is complete. A message waits for the next one only
// to learn whether its file holds several (which decides its label).
template <typename Emit>
void ProduceJobs(const std::vector<InputFile>& files, Emit emit) {
  // Counts across all files from 0 with no gaps, as ResultPrinter requires.
  size_t sequence = 0;
  const auto send = [&](Job job) {
    job.sequence = sequence++;
    emit(std::move(job));
  };
  for (const InputFile& file : files) {
    std::string reason;
    const std::unique_ptr<InputStream> stream = OpenInputStream(file.path, &reason);
    // A file that cannot be opened becomes one error job carrying its listed size, so the bar
    // still reaches the total.
    if (stream == nullptr) {
      Job job;
      job.path = file.path;
      job.bytes = file.size;
      job.problems.push_back({true, 0, "cannot read: " + reason});
      send(std::move(job));
      continue;
    }
    MailboxReader reader(stream.get());
    // Each message is held back by one step, so the next message can reveal that it has siblings.
    std::optional<Job> held;
    uint64_t counted = 0;
    MailMessage message;
    while (reader.Next(&message)) {
      if (held) {
        // Another message follows, so this file holds several and the held one shows its index.
        held->labelled = true;
        send(std::move(*held));
      }
      held.emplace();
      held->path = file.path;
      held->index = message.index;
      // The last message of a file keeps this value. A single-message file stays unlabelled, while
      // message 3 of 3 is labelled.
      held->labelled = message.index > 1;
      held->hasMessage = true;
      held->size = message.size;
      held->message = std::move(message.text);
      // Each message counts the bytes consumed since the previous one; consumed values of 100 then
      // 250 give 100 and 150.
      held->bytes = message.consumed - counted;
      counted = message.consumed;
      // Problems met while reading up to this message travel with it.
      held->problems = reader.TakeProblems();
    }
    // A file that holds no message still yields one job, so its problems and bytes are reported.
    if (!held) {
      held.emplace();
      held->path = file.path;
    }
    // Problems met after the last message join that message.
    for (ReadProblem& problem : reader.TakeProblems()) held->problems.push_back(std::move(problem));
    // What was read after the last message (and the read-ahead) counts
    // with it, so the bytes of a file add up to its size.
    held->bytes += stream->consumed() - counted;
    send(std::move(*held));
  }
}

// The engine's statistics are read at print time. The rate is 0 for a run of zero length, avoiding
// a division by zero.
void PrintSummary(const Totals& totals, double seconds, int threads, const UpdateReport& update,
                  bool asJson) {
  int definitions = 0;
  int omissions = 0;
  int blockedIps = 0;
  EngineExports().GetStat(&definitions, &omissions, &blockedIps);
  const double rate = seconds > 0 ? totals.messages / seconds : 0.0;
  const uint64_t clean = totals.messages - totals.spam();
  // JSON mode prints one summary object and skips the text block.
  if (asJson) {
    json update_info = {{"server", update.server},   {"updated", update.updated},
                        {"offline", update.offline}, {"records", update.records},
                        {"seconds", update.seconds}, {"cache_directory", update.cacheDirectory}};
    if (!update.error.empty()) update_info["error"] = update.error;
    std::fputs(JsonLine({{"type", "summary"},
                         {"messages", totals.messages},
                         {"spam", totals.spam()},
                         {"spam_by_definition", totals.byDefinition},
                         {"spam_by_blocked_sender", totals.bySender},
                         {"clean", clean},
                         {"errors", totals.errors},
                         {"seconds", seconds},
                         {"messages_per_second", rate},
                         {"threads", threads},
                         {"definitions", definitions},
                         {"blocked_ips", blockedIps},
                         {"update", update_info}})
                   .c_str(),
               Out());
    return;
  }
  std::FILE* out = Out();
  std::fprintf(out, "\n----------- SCAN SUMMARY -----------\n");
  std::fprintf(out, "Messages:     %llu\n", static_cast<unsigned long long>(totals.messages));
  std::fprintf(out, "Spam:         %llu (%llu by definition, %llu blocked sender)\n",
               static_cast<unsigned long long>(totals.spam()),
               static_cast<unsigned long long>(totals.byDefinition),
               static_cast<unsigned long long>(totals.bySender));
  std::fprintf(out, "Clean:        %llu\n", static_cast<unsigned long long>(clean));
  std::fprintf(out, "Errors:       %llu\n", static_cast<unsigned long long>(totals.errors));
  std::fprintf(out, "Definitions:  %d, blocked IPs: %d; %s\n", definitions, blockedIps,
               UpdateSummary(update).c_str());
  std::fprintf(out, "Time:         %.3f s, %.0f messages/s, %d thread%s\n", seconds, rate, threads,
               threads == 1 ? "" : "s");
}

}  // namespace

// hardware_concurrency may return 0; the clamp turns that into 1 and caps many cores at 4.
int DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

int ScanCommand(const EngineOptions& engineOptions, const ScanOptions& options) {
  std::vector<InputFile> files;
  std::vector<InputProblem> problems;
  // Paths that yield no files come back as problems, which are reported once the printer exists.
  CollectInputFiles(options.paths, &files, &problems);

  EngineSession session;
  UpdateReport update;
  // The engine must open before any input is read; a failure here exits before any result is
  // printed.
  if (!OpenEngine(engineOptions, UpdateNeed::kData, &session, &update)) return kExitError;

  uint64_t totalBytes = 0;
  for (const InputFile& file : files) totalBytes += file.size;
  // The sum of listed sizes is the bar's total, while its advances come from the streams' byte
  // counts.
  ProgressBar progress(options.progress, totalBytes);
  ResultPrinter printer(options, &progress);
  for (const InputProblem& problem : problems) printer.Problem(problem.path, problem.reason);

  // A jobs value of 0 or less falls back to DefaultJobs.
  const int threads = options.jobs > 0 ? options.jobs : DefaultJobs();
  const double start = MonotonicSeconds();
  // With one thread, each job is read, classified and printed inline, with no queue.
  if (threads == 1) {
    ProduceJobs(files, [&](Job job) { printer.Deliver(Classify(std::move(job))); });
  } else {
    // The engine's locks exist since the threaded start, so IsSpamByMime
    // may be called from several threads; each decomposes on its own.
    JobQueue queue(static_cast<size_t>(threads) * 4);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
      // Workers capture the queue and printer by reference; both outlive them because every worker
      // is joined inside this block.
      workers.emplace_back([&] {
        Job job;
        while (queue.Pop(&job)) printer.Deliver(Classify(std::move(job)));
      });
    }
    ProduceJobs(files, [&](Job job) { queue.Push(std::move(job)); });
    // Close comes after the last Push, so the workers drain the queue and then see Pop return
    // false.
    queue.Close();
    for (std::thread& worker : workers) worker.join();
  }
  const double seconds = MonotonicSeconds() - start;
  // The bar is erased before the summary, so it cannot cover it.
  progress.Clear();

  const Totals totals = printer.totals();
  if (options.summary) PrintSummary(totals, seconds, threads, update, options.json);
  // A failed write to the results stream is an error even when every message was read.
  if (!FinishOutput()) {
    PrintError("cannot write the results to standard output");
    return kExitError;
  }
  // Errors take precedence over spam in the exit status.
  if (totals.errors > 0) return kExitError;
  return totals.spam() > 0 ? kExitFound : kExitClean;
}

}  // namespace sigspam::cli
