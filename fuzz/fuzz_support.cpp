#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "iplist/blocked_ip_list.h"
#include "update/reply_records.h"

namespace sigspam::fuzz {

std::vector<std::string> SplitInput(std::string_view input, char separator, size_t maxParts) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < maxParts) {
    const size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  parts.emplace_back(input);
  return parts;
}

void SilenceStandardOutput() {
  std::fflush(stdout);
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
}

std::string MakeScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sigspam-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern + "/";
}

void ForgetBlockedIps(std::string_view body) {
  std::vector<std::string> records;
  std::vector<std::string> fields;
  char errorText[256];
  Tokenize(body, kRecordTerminator, &records);
  for (const std::string& record : records) {
    SplitFields(record, &fields);
    IpFields converted;
    if (!ConvertValues(fields, &converted, errorText, sizeof(errorText))) continue;
    BlockedIpRecord relisted;
    relisted.id = converted.id;
    relisted.listedAt = static_cast<double>(std::time(nullptr));
    relisted.address = converted.address;
    AddBlockedIP(relisted);
    RemoveBlockedIPByID(std::to_string(converted.id).c_str());
  }
  // Two records under one ID leave the ID index pointing at the first
  // address only, so the second address cannot be reached by its ID: the
  // age-out with a cutoff in the future takes whatever is left (every
  // stored record is dated).
  RemoveOldIPs(std::numeric_limits<int64_t>::max());
}

void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "\n*** %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

}  // namespace sigspam::fuzz
