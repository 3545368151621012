// Hostile message shapes (tests/support/hostile_messages.h) from 1 KB to
// 1 MB, one IsSpamByMime call each through the library's entry point, and
// IsSpam with a host-supplied To text of thousands of addresses: the time
// per call at each size and the largest growth from one size to the next
// (linear work doubles its time when the size doubles).
//
// A shape stops growing once one call takes longer than the budget, so an
// old build with a super-linear shape still finishes.
//
// Usage: hostile_shapes_bench [budget seconds per call, default 5] [shape]
//   shape: only the shapes whose name contains this text.
//        hostile_shapes_bench --once SHAPE BYTES
//   one call for the first shape whose name contains SHAPE, at BYTES bytes,
//   for counting its instructions (bench/hostile_shapes_instructions.sh):
//   machine load changes times, not instruction counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sigspam.h"
#include "support/hostile_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSmallest = 1024;
constexpr size_t kLargest = 1024 * 1024;

// Seconds per call: the fastest of a few calls, as many as fit in about a
// fifth of a second (at least one).
template <typename Call>
double SecondsPerCall(Call call) {
  double best = 1e30;
  const auto start = Clock::now();
  for (int round = 0; round < 50; ++round) {
    const auto before = Clock::now();
    call();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - before).count());
    if (std::chrono::duration<double>(Clock::now() - start).count() > 0.2) break;
  }
  return best;
}

void PrintHeader() {
  std::printf("%-40s", "shape (ms per call)");
  for (size_t size = kSmallest; size <= kLargest; size *= 2) {
    if (size < 1024 * 1024) {
      std::printf(" %8zuK", size / 1024);
    } else {
      std::printf(" %8zuM", size / (1024 * 1024));
    }
  }
  std::printf("  %s\n", "max x/2x");
}

template <typename MakeCall>
void Row(const char* name, double budget, MakeCall makeCall) {
  std::printf("%-40.40s", name);
  double previous = 0;
  double worstGrowth = 0;
  bool stopped = false;
  for (size_t size = kSmallest; size <= kLargest; size *= 2) {
    if (stopped) {
      std::printf(" %9s", "-");
      continue;
    }
    const double seconds = SecondsPerCall(makeCall(size));
    std::printf(" %9.3f", seconds * 1e3);
    std::fflush(stdout);
    // Growth below a tenth of a millisecond is noise.
    if (previous > 1e-4) worstGrowth = std::max(worstGrowth, seconds / previous);
    previous = seconds;
    stopped = seconds > budget;
  }
  std::printf("  %7.2f%s\n", worstGrowth, stopped ? " (stopped: over budget)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--once") {
    for (const auto& shape : sigspam::testing::HostileShapes()) {
      if (std::string(shape.name).find(argv[2]) == std::string::npos) continue;
      const std::string message = shape.make(std::strtoul(argv[3], nullptr, 10));
      int definitionId = 0;
      return IsSpamByMime(message.c_str(), &definitionId) < 0 ? 1 : 0;
    }
    std::fprintf(stderr, "no shape named like \"%s\"\n", argv[2]);
    return 2;
  }
  const double budget = argc > 1 ? std::atof(argv[1]) : 5.0;
  const std::string only = argc > 2 ? argv[2] : "";
  PrintHeader();
  for (const auto& shape : sigspam::testing::HostileShapes()) {
    if (std::string(shape.name).find(only) == std::string::npos) continue;
    Row(shape.name, budget, [&](size_t size) {
      return [message = shape.make(size)] {
        int definitionId = 0;
        IsSpamByMime(message.c_str(), &definitionId);
      };
    });
  }
  // A host passes the To text itself, without the decomposer's bounds:
  // 4,000 addresses whose parts recur in a body of the given size.
  if (std::string("IsSpam, host To").find(only) == std::string::npos) return 0;
  Row("IsSpam, host To of 4,000 addresses", budget, [](size_t size) {
    std::string body;
    for (int i = 0; body.size() < size; i = (i + 7) % 4000) {
      body += "a" + std::to_string(i) + " d" + std::to_string(i) + ".example ";
    }
    return [body, to = sigspam::testing::hostile::AddressList(4000, 0)] {
      int definitionId = 0;
      IsSpam(body.c_str(), to.c_str(), "", "", "", nullptr, &definitionId);
    };
  });
  return 0;
}
