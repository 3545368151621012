/*
 * Builds workload inputs in one path: LoadNormalizedCorpus reads corpus files in sorted name
 * order, drops a leading mbox envelope line and passes each message through RoughNormalize;
 * SignatureGenerator then picks one of those texts with its seeded mt19937_64 and cuts ordered
 * fragments at their real offsets, which FormatSignature joins into a signature string. The
 * generator only points at the caller's text vector, so the same texts and seed give the same
 * signatures.
 */
#include "reference/definition_workload.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sigspam::reference {

std::string RoughNormalize(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (const char c : message) {
    const auto u = static_cast<unsigned char>(c);
    // Upper-case ASCII moves down by the letter distance, so 'Q' becomes 'q'.
    if (u >= 'A' && u <= 'Z') {
      out.push_back(static_cast<char>(u - 'A' + 'a'));
    } else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u >= 0x80) {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> LoadNormalizedCorpus(const std::string& corpusDirectory,
                                              std::string_view kind, size_t limit, size_t minSize) {
  std::vector<std::string> texts;
  const std::filesystem::path dir = std::filesystem::path(corpusDirectory) / kind;
  std::error_code error;
  // The error_code overloads keep a missing or unreadable directory from throwing; the result is
  // then simply empty.
  if (corpusDirectory.empty() || !std::filesystem::is_directory(dir, error)) return texts;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  // Directory iteration order is unspecified; sorting makes the files taken under `limit` the same
  // on every run.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    // The limit counts kept texts, so files dropped for being shorter than minSize do not use it
    // up.
    if (texts.size() >= limit) break;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string message = bytes.str();
    if (message.rfind("From ", 0) == 0) {  // mbox envelope line, not part of the message
      const size_t end = message.find('\n');
      message.erase(0, end == std::string::npos ? message.size() : end + 1);
    }
    std::string text = RoughNormalize(message);
    if (text.size() >= minSize) texts.push_back(std::move(text));
  }
  return texts;
}

std::string FormatSignature(const std::vector<SampleSegment>& segments) {
  std::string signature;
  for (const SampleSegment& segment : segments) {
    signature += std::to_string(segment.offset);
    signature += "^@^";
    signature += segment.fragment;
    signature += "~|~";
  }
  return signature;
}

SignatureGenerator::SignatureGenerator(const std::vector<std::string>* texts, uint64_t seed)
    : texts_(texts), random_(seed) {}

std::vector<SampleSegment> SignatureGenerator::Realistic(size_t* source) {
  // With an empty vector, size() - 1 would wrap around, hence the non-empty precondition.
  const size_t index = std::uniform_int_distribution<size_t>(0, texts_->size() - 1)(random_);
  if (source != nullptr) *source = index;
  const std::string& text = (*texts_)[index];
  const int size = static_cast<int>(std::min<size_t>(text.size(), 5030));
  const int count = Uniform(3, 8);
  std::vector<SampleSegment> segments;
  // The first offset is at least 1: a 100-byte text draws from 1 to 60, and any text under 41
  // bytes can only start at 1.
  int position = Uniform(1, std::max(1, std::min(size - 40, 3000)));
  for (int i = 0; i < count; ++i) {
    const int length = Uniform(4, 30);
    // The loop can stop early, so 3 to 8 is an upper bound on the segment count.
    if (position + length > size || position > 5000) break;
    segments.push_back({position, text.substr(position, length)});
    // A gap of 0 to 250 bytes after each fragment keeps fragments in order and apart.
    position += length + Uniform(0, 250);
  }
  if (segments.empty()) segments.push_back({1, text.substr(1, 4)});
  return segments;
}

}  // namespace sigspam::reference
