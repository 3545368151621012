// Helpers shared by the fuzz targets.
#ifndef SIGSPAM_FUZZ_FUZZ_SUPPORT_H_
#define SIGSPAM_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/today.h"

namespace sigspam::fuzz {

// The input as a byte string.
inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Splits `input` at every `separator` into at most `maxParts` parts; the
// last part keeps the rest, separators included. An empty input is one
// empty part.
std::vector<std::string> SplitInput(std::string_view input, char separator, size_t maxParts);

// Sends standard output to /dev/null: the engine prints progress and
// connectivity hints there, which would drown the fuzzer's own report
// (that goes to standard error).
void SilenceStandardOutput();

// A fresh directory under $TMPDIR (or /tmp), with a trailing "/".
std::string MakeScratchDirectory();

// Today's date as the service writes it, "YYYY-MM-DD".
using sigspam::testing::Today;

// Undoes what a body of blocked-IP records did to the process-wide list:
// every record of `body` that converts is listed once more and removed
// again by its ID, which takes both its address and its ID out of the
// indexes (a plain removal would leave the ID of a second record for the
// same address behind), then ages out whatever is still listed. Keeps a
// long run's memory flat and every input starting from an empty list.
void ForgetBlockedIps(std::string_view body);

// Reports a broken property and aborts, so the fuzzer keeps the input.
[[noreturn]] void Fail(const char* what, std::string_view detail = {});

}  // namespace sigspam::fuzz

#endif  // SIGSPAM_FUZZ_FUZZ_SUPPORT_H_
