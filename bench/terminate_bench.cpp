// How long Terminate takes when the service hangs, per way of hanging.
//
// Each behaviour runs in a child process of its own (the engine can be
// started once per process): the engine starts against a loopback service
// that serves real pages, every worker interval is 1 second, then the
// service stalls (accepts and never answers; answers one byte every 50
// seconds; refuses; resets; its name never resolves), the driver waits
// until the workers are stuck in it, and times Terminate. A Terminate that
// has not returned after the cap is reported as "> cap".
//
// Run: build/bench/terminate_bench [cap seconds, default 300]
// Target: every Terminate within 2 seconds.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "robustness/stalled_lookup.h"
#include "robustness/stalling_service.h"
#include "sigspam.h"

namespace {

using sigspam::testing::Stall;
using sigspam::testing::StallingService;
using Clock = std::chrono::steady_clock;

constexpr Stall kBehaviours[] = {Stall::kSilent, Stall::kTrickle, Stall::kRefuse, Stall::kReset,
                                 Stall::kLookupHangs};

// One behaviour in this process; prints "RESULT <seconds>" or "RESULT >".
int RunOne(Stall stall, int capSeconds) {
  std::string dir = (std::filesystem::temp_directory_path() / "sigspam-terminate-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  auto* service = new StallingService();  // outlives a Terminate that never returns
  service->Add(1, 10);
  sigspam::testing::PointEngineAt(*service, dir + "/", 1);
  SetDebugLevel(0);
  if (UpdateDefinitions(1) <= 0) {
    std::printf("\nRESULT start-failed\n");
    return 1;
  }
  service->Set(stall);
  // Stuck: a stalled request seen (for a refusing service, a few rounds of
  // retries), then time for the other workers to queue behind it.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (stall != Stall::kRefuse && service->StalledRequests() == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));

  const auto start = Clock::now();
  auto done = std::async(std::launch::async, [] { Terminate(); });
  if (done.wait_for(std::chrono::seconds(capSeconds)) != std::future_status::ready) {
    std::printf("\nRESULT >\n");
    std::fflush(stdout);
    std::_Exit(0);  // the engine's threads are still stuck
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("\nRESULT %.3f\n", seconds);
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--one") == 0) {
    const int cap = argc > 3 ? std::atoi(argv[3]) : 300;
    for (const Stall stall : kBehaviours) {
      if (std::strcmp(argv[2], sigspam::testing::StallName(stall)) == 0) return RunOne(stall, cap);
    }
    return 2;
  }
  const int cap = argc > 1 ? std::atoi(argv[1]) : 300;
  // All behaviours at once: the children mostly wait.
  std::vector<FILE*> children;
  for (const Stall stall : kBehaviours) {
    const std::string command = std::string("'") + argv[0] + "' --one " +
                                sigspam::testing::StallName(stall) + " " + std::to_string(cap) +
                                " 2>/dev/null";
    children.push_back(popen(command.c_str(), "r"));
  }
  std::printf("\n%-34s %16s\n", "service behaviour", "Terminate (s)");
  bool met = true;
  for (size_t i = 0; i < children.size(); ++i) {
    std::string result = "no result";
    char line[4096];
    while (children[i] != nullptr && std::fgets(line, sizeof(line), children[i]) != nullptr) {
      if (std::strncmp(line, "RESULT ", 7) == 0) {
        result = std::string(line + 7);
        result.erase(result.find_last_not_of("\n") + 1);
        if (result == ">") result = "> " + std::to_string(cap);
      }
    }
    if (children[i] != nullptr) pclose(children[i]);
    const char* name = sigspam::testing::StallName(kBehaviours[i]);
    const char* descriptions[] = {"accepts, never answers", "one byte every 50 s",
                                  "refuses connections", "resets connections",
                                  "name lookup never returns"};
    std::printf("%-8s %-25s %16s\n", name, descriptions[i], result.c_str());
    char* end = nullptr;
    const double seconds = std::strtod(result.c_str(), &end);
    if (end == result.c_str() || seconds > 2.0) met = false;
  }
  std::printf("%-34s %16s\n", "target: every Terminate within 2 s", met ? "met" : "MISSED");
  return 0;
}
