// The MIME decomposer alone, on any byte string (NUL bytes included: the
// parser takes a length, not a C string). Beyond not crashing, hanging or
// reading outside the input, it checks what must hold for every input:
// decoded texts are never longer than the message (no decoding or
// conversion to Windows-1252 grows a text), and the bounds hold.
#include <cstdint>
#include <string_view>

#include "analysis/mime/mime_limits.h"
#include "analysis/mime/mime_parser.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const sigspam::ParsedMime parsed = sigspam::ParseMimeMessage(message);
  if (parsed.memoText.size() > size) sigspam::fuzz::Fail("main text longer than the message");
  // Every attachment takes at least a line of the message.
  if (parsed.attachmentCount < 0 || static_cast<size_t>(parsed.attachmentCount) > size) {
    sigspam::fuzz::Fail("attachment count beyond what the message can hold");
  }
  for (const auto* list : {&parsed.toRecipients, &parsed.ccRecipients, &parsed.bccRecipients}) {
    if (list->size() > static_cast<size_t>(sigspam::kMaxAddresses)) {
      sigspam::fuzz::Fail("more addresses than the bound");
    }
    for (const auto& address : *list) {
      if (address.size() > size) sigspam::fuzz::Fail("address longer than the message");
    }
  }
  return 0;
}
