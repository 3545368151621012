/*
 * Finds the message corpus under the build-time SIGSPAM_CORPUS_DIR, then lists, reads and unwraps
 * its files for tests. CorpusFiles relies on CorpusDirectory having seen both the spam and ham
 * subdirectories, so an absent corpus gives an empty list.
 */
#include "support/corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sigspam::testing {

std::string CorpusDirectory() {
  const std::filesystem::path dir(SIGSPAM_CORPUS_DIR);
  std::error_code ec;
  // Both kinds are required. Errors are reported through ec instead of thrown, so either failure
  // counts as absent.
  if (std::filesystem::is_directory(dir / "spam", ec) &&
      std::filesystem::is_directory(dir / "ham", ec)) {
    return dir.string();
  }
  return std::string();
}

std::vector<std::string> CorpusFiles(std::string_view kind) {
  std::vector<std::string> files;
  const std::string dir = CorpusDirectory();
  if (dir.empty()) return files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir) / kind)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  // Directory iteration order is unspecified; sorting makes it stable across runs.
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string StripMboxEnvelope(std::string message) {
  if (message.rfind("From ", 0) == 0) {
    const size_t end = message.find('\n');
    // With no newline, the whole text is the envelope line, and the result is empty.
    message.erase(0, end == std::string::npos ? message.size() : end + 1);
  }
  return message;
}

}  // namespace sigspam::testing
