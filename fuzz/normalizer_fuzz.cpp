// The normaliser through NormalizeEmail, compared byte for byte with the
// literal reading of its steps.
//
// Input: the message text, then the To, Cc, From and Reply-To texts, then
// any number of omitted texts, all separated by NUL bytes. A raw message
// without NUL bytes is a text with empty address fields and no omissions.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "definitions/omission_list.h"
#include "fuzz_support.h"
#include "reference/normalizer_reference.h"
#include "sigspam.h"

namespace {

// Texts before the omissions: body, to, cc, from, reply-to.
constexpr size_t kMessageParts = 5;
// More omissions than this add nothing the first ones do not.
constexpr size_t kMaxOmissions = 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sigspam::fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using sigspam::fuzz::Bytes;
  std::vector<std::string> parts =
      sigspam::fuzz::SplitInput(Bytes(data, size), '\0', kMessageParts + kMaxOmissions);
  parts.resize(std::max(parts.size(), kMessageParts));

  // The omissions go the service's way: staged, then published.
  sigspam::ClearStagedOmissions();
  for (size_t i = kMessageParts; i < parts.size(); ++i) {
    sigspam::AddOmission(static_cast<int>(i), "", 0, "", "", parts[i], "");
  }
  sigspam::PublishOmissions();
  std::vector<std::string> omitted;
  sigspam::SnapshotOmittedTexts(&omitted);

  int length = -1;
  const char* normalized = NormalizeEmail(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(),
                                          parts[3].c_str(), parts[4].c_str(), &length);
  if (normalized == nullptr || length < 0) sigspam::fuzz::Fail("NormalizeEmail failed");
  const std::string actual(normalized, static_cast<size_t>(length));

  std::string expected = parts[0];
  sigspam::reference::NormalizeText(&expected, parts[1].c_str(), parts[2].c_str(), parts[3].c_str(),
                                    parts[4].c_str(), omitted);
  if (actual != expected) {
    sigspam::fuzz::Fail("normalised text differs from the step-by-step reading",
                        "engine:    " + actual + "\nreference: " + expected);
  }
  return 0;
}
