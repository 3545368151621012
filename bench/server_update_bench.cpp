// A full update at fleet scale: an engine with an empty cache directory
// fetches every definition from a local definitions server and classifies
// its first message.
//
// Stores `definitions` definitions drawn from the corpus spam (as the
// service's learning makes them, dated today) in a fresh SQLite database,
// serves them on loopback with the server's own service and HTTP front
// end, and starts the engine in a fresh process: UpdateDefinitions(1)
// against that server, polling the definition count. Prints the seconds
// from the call until the store holds every definition and one corpus
// spam has been classified by IsSpamByMime (target: 15 s at a million),
// the seconds until the keyword statistics were written after it (which
// waits for every keyword link), the seconds until UpdateDefinitions
// returned, and the engine's peak resident set.
//
//   build/bench/server_update_bench [definitions=1000000]
//
// The corpus is read at run time from SIGSPAM_CORPUS_DIR.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corpus_definitions.h"
#include "loopback_engine.h"
#include "process_memory.h"
#include "server/db/store.h"
#include "server/http/http_server.h"
#include "server/service/definitions_service.h"
#include "sigspam.h"
#include "support/today.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "7301958264";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The engine's side, in a fresh process: updates from the server at `port`
// into the empty `directory` until it holds `expected` definitions, then
// classifies `message`. Prints "update <seconds to the first
// classification> <seconds until the statistics were written> <seconds
// until UpdateDefinitions returned> <peak resident bytes> <verdict> <definition ID> <definitions
// held>".
int Engine(const std::string& directory, int port, int expected, const std::string& message) {
  SetKey(kKey);
  sigspam::bench::PointEngineAtLoopback(port, directory);
  const auto start = Clock::now();
  double returnedAfter = -1;
  std::thread updater([&] {
    UpdateDefinitions(1);
    returnedAfter = SecondsSince(start);
  });
  // Bounded, so that a server that stops serving ends the run.
  while (GetDefinitionCount() < expected && SecondsSince(start) < 600) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int id = 0;
  const int verdict = IsSpamByMime(message.c_str(), &id);
  const double classifiedAfter = SecondsSince(start);
  // The keyword statistics need every keyword linked to every definition.
  const std::string statistics = directory + "statistics.txt";
  WriteDefStat(statistics.c_str());
  const double settledAfter = SecondsSince(start);
  updater.join();
  const int held = GetDefinitionCount();
  Terminate();
  std::printf("\nupdate %.3f %.3f %.3f %ld %d %d %d\n", classifiedAfter, settledAfter,
              returnedAfter, sigspam::bench::PeakResidentBytes(), verdict, id, held);
  return 0;
}

// Stores the definitions and the key in a fresh database at `database`.
bool Populate(const std::string& database, const std::vector<std::string>& signatures) {
  std::unique_ptr<sigspam::server::Store> store;
  sigspam::server::Status s = sigspam::server::Store::Open(database, &store);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return false;
  }
  std::vector<sigspam::server::DefinitionRow> rows(signatures.size());
  const std::string today = sigspam::testing::Today();
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].signature = signatures[i];
    rows[i].attributes = {1, 0, 0, 0};
    rows[i].dateText = today;
  }
  if (!(s = store->AddDefinitions(&rows)).ok() || !(s = store->AddKey("bench", kKey)).ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--engine") == 0) {
    return Engine(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), ReadFile(argv[5]));
  }
  const int total = argc > 1 ? std::atoi(argv[1]) : 1000000;

  const std::vector<sigspam::bench::CorpusMessage> messages = sigspam::bench::LoadCorpusMessages();
  std::vector<const std::string*> texts;
  const sigspam::bench::CorpusMessage* sample = nullptr;  // one the definitions are drawn from
  for (const auto& m : messages) {
    if (m.spam && m.normalized.size() >= 100) {
      texts.push_back(&m.normalized);
      if (sample == nullptr) sample = &m;
    }
  }
  if (texts.empty()) {
    std::fprintf(stderr, "corpus not found at %s\n", SIGSPAM_CORPUS_DIR);
    return 1;
  }
  std::mt19937_64 random(20240601);
  std::vector<std::string> signatures;
  signatures.reserve(static_cast<size_t>(total));
  while (signatures.size() < static_cast<size_t>(total)) {
    std::string signature = sigspam::bench::DrawSignature(*texts[random() % texts.size()], random);
    if (!signature.empty()) signatures.push_back(std::move(signature));
  }

  std::string dir = (std::filesystem::temp_directory_path() / "sigspam-update-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { std::filesystem::remove_all(path); }
  } removeDir{dir};
  dir += "/";
  std::filesystem::create_directory(dir + "engine");
  auto start = Clock::now();
  if (!Populate(dir + "definitions.db", signatures)) return 1;
  std::printf("stored %d definitions in SQLite in %.1f s\n", total, SecondsSince(start));
  signatures.clear();
  signatures.shrink_to_fit();

  sigspam::server::DefinitionsServiceOptions serviceOptions;
  serviceOptions.database = dir + "definitions.db";
  sigspam::server::DefinitionsService service;
  sigspam::server::HttpServer http;
  sigspam::server::HttpServerOptions httpOptions;
  httpOptions.listen = "127.0.0.1:0";
  sigspam::server::Status s = service.Start(serviceOptions);
  if (s.ok()) s = http.Start(httpOptions, service.handlerFactory());
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 1;
  }
  std::ofstream(dir + "message.txt", std::ios::binary) << sample->text;

  const std::string out = dir + "engine.txt";
  const std::string portText = std::to_string(http.port());
  const std::string totalText = std::to_string(total);
  const std::string engineDir = dir + "engine/";
  const std::string messagePath = dir + "message.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* args[] = {argv[0],          "--engine",        engineDir.c_str(),
                        portText.c_str(), totalText.c_str(), messagePath.c_str(),
                        nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(args), environ) != 0) {
    std::fprintf(stderr, "spawn failed\n");
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  http.Stop();
  service.Stop();

  const std::string report = ReadFile(out);
  const size_t at = report.rfind("update ");
  double classified = 0, settled = 0, returned = 0;
  long peak = 0;
  int verdict = 0, id = 0, held = 0;
  if (at == std::string::npos ||
      std::sscanf(report.c_str() + at, "update %lf %lf %lf %ld %d %d %d", &classified, &settled,
                  &returned, &peak, &verdict, &id, &held) != 7) {
    std::fprintf(stderr, "the engine gave no report\n");
    return 1;
  }
  std::printf("%-48s %.3f s (target <= 15)\n", "full update: empty cache to first classification",
              classified);
  std::printf("%-48s %.3f s\n", "full update: keyword statistics written", settled);
  std::printf("%-48s %.3f s\n", "full update: UpdateDefinitions returned", returned);
  std::printf("%-48s %d of %d\n", "definitions held", held, total);
  std::printf("%-48s %d (definition %d)\n", "verdict on a corpus spam", verdict, id);
  std::printf("%-48s %.0f B/def\n", "engine's peak resident set",
              static_cast<double>(peak) / static_cast<double>(total));
  return held == total ? 0 : 1;
}
