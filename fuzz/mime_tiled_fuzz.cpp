// Hostile sizes from small inputs: the input names a message as a head, a
// unit and a tail, and the unit is repeated until the message is about a
// quarter of a megabyte, which goes through IsSpamByMime. A shape whose
// cost grows faster than its length (a search that restarts at every
// repetition, say) takes seconds at this size where a linear one takes
// milliseconds, so the run's per-input time-out catches it as the fuzzer
// varies the unit. A fourth piece, when present, is repeated into a
// host-supplied To text for IsSpam over the repeated unit, the other way
// addresses reach the normaliser.
//
// Input: head NUL unit NUL tail [NUL to-unit]
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sigspam.h"

namespace {

constexpr size_t kMessageSize = 256 * 1024;
constexpr size_t kToSize = 16 * 1024;

std::string Repeated(const std::string& unit, size_t size) {
  std::string text;
  if (unit.empty()) return text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sigspam::fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> pieces =
      sigspam::fuzz::SplitInput(sigspam::fuzz::Bytes(data, size), '\0', 4);
  const std::string& head = pieces[0];
  const std::string unit = pieces.size() > 1 ? Repeated(pieces[1], kMessageSize) : std::string();
  const std::string tail = pieces.size() > 2 ? pieces[2] : std::string();
  int definitionId = -1;
  const int verdict = IsSpamByMime((head + unit + tail).c_str(), &definitionId);
  if (verdict < 0 || verdict > 2) sigspam::fuzz::Fail("IsSpamByMime: verdict out of range");
  if (pieces.size() > 3 && !pieces[3].empty()) {
    const std::string to = Repeated(pieces[3], kToSize);
    if (IsSpam(unit.c_str(), to.c_str(), "", "", "", nullptr, &definitionId) != 0) {
      sigspam::fuzz::Fail("IsSpam found spam with no definition stored");
    }
  }
  return 0;
}
