// MIME decomposition and classification through IsSpamByMime and
// IsSpamByMimeIP, with a few definitions and blocked relay addresses in
// place so that the matcher and the relay check have something to find.
//
// Input: a raw message (the exports take a C string: it ends at the first
// NUL byte).
#include <cstdint>
#include <ctime>
#include <string>

#include "definitions/definition_store.h"
#include "fuzz_support.h"
#include "iplist/blocked_ip_list.h"
#include "sigspam.h"

namespace {

struct Definition {
  int id;
  const char* signature;
};

// Fragments common in mail, at offsets where they often stand, so that
// some inputs match and the window checks run both ways.
constexpr Definition kDefinitions[] = {
    {11, "0^@^the~|~"},     {12, "40^@^click~|~200^@^unsubscribe~|~"},
    {13, "100^@^http~|~"},  {14, "5^@^a~|~9^@^e~|~30^@^o~|~"},
    {15, "300^@^(http~|~"}, {16, "20^@^{http~|~"},
};

// Relay addresses of the kind Received lines carry.
constexpr const char* kBlockedAddresses[] = {"10.0.0.1", "127.0.0.2", "192.168.1.1",
                                             "64.233.160.1"};

bool IsKnownDefinition(int id) {
  for (const Definition& definition : kDefinitions) {
    if (definition.id == id) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sigspam::fuzz::SilenceStandardOutput();
  const double now = static_cast<double>(std::time(nullptr));
  const std::string today = sigspam::fuzz::Today();
  for (const Definition& definition : kDefinitions) {
    sigspam::AddDefinition(now, definition.id, definition.signature, 0, 0, today);
  }
  int id = 1;
  for (const char* address : kBlockedAddresses) {
    sigspam::BlockedIpRecord record;
    record.id = id++;
    record.listedAt = now;
    record.dateText = today;
    record.address = address;
    sigspam::AddBlockedIP(record);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  int definitionId = -1;
  const int verdict = IsSpamByMime(message.c_str(), &definitionId);
  const int relayBlocked = IsSpamByMimeIP(message.c_str());

  if (verdict < 0 || verdict > 2) sigspam::fuzz::Fail("IsSpamByMime: verdict out of range");
  if (relayBlocked != 0 && relayBlocked != 1) sigspam::fuzz::Fail("IsSpamByMimeIP: not 0 or 1");
  // Both calls decompose the message the same way: a blocked relay is
  // what makes the verdict 2, and nothing else does.
  if ((verdict == 2) != (relayBlocked == 1)) {
    sigspam::fuzz::Fail("IsSpamByMime and IsSpamByMimeIP disagree on the relay addresses");
  }
  if (verdict == 1 && !IsKnownDefinition(definitionId)) {
    sigspam::fuzz::Fail("IsSpamByMime matched a definition that is not stored");
  }
  return 0;
}
