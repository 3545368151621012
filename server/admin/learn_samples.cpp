/*
 * Turns the paths given to learn into spam samples and ham. ExpandPaths lists the files, and
 * ReadSample and ReadHam read each one through ReadFileOrStandardInput and normalise it with
 * NormalizeMessage. A spam sample is first screened by RawSampleProblem. An unusable sample is
 * kept with its reason rather than stopping the run. Ham skips that screen and is dropped only
 * when it cannot be normalised.
 */
#include "server/admin/learn_samples.h"

#include <algorithm>
#include <filesystem>

#include "server/admin/admin_commands.h"
#include "server/admin/message_normalizing.h"

namespace sigspam::server {
namespace {

namespace fs = std::filesystem;

// Mail is text: a NUL byte, or many control bytes, in its first part means
// some other kind of file.
constexpr size_t kBinaryProbeBytes = 4096;

// Only the first 4096 bytes are probed. A NUL there makes the file binary at once. Otherwise it is
// binary when more than a tenth of the probe are control bytes other than tab, CR, LF and form
// feed: 410 of 4096 qualify (4100 > 4096), but 409 do not.
bool LooksBinary(const std::string& raw) {
  const size_t probe = std::min(raw.size(), kBinaryProbeBytes);
  size_t control = 0;
  for (size_t i = 0; i < probe; ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == 0) return true;
    control += c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f';
  }
  return control * 10 > probe;
}

}  // namespace

// Appends to whatever `files` already holds, and on failure the entries of earlier paths stay in
// it. Directories are read one level deep, only their regular files are taken, and the files are
// sorted within each directory, not across directories.
bool ExpandPaths(const std::vector<std::string>& paths, std::vector<std::string>* files,
                 std::string* error) {
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<std::string> inside;
      for (const auto& entry : fs::directory_iterator(path, ec)) {
        if (entry.is_regular_file()) inside.push_back(entry.path().string());
      }
      if (ec) {
        *error = "cannot read the directory " + path;
        return false;
      }
      std::sort(inside.begin(), inside.end());
      files->insert(files->end(), inside.begin(), inside.end());
    } else if (fs::is_regular_file(path, ec) || path == "-") {
      files->push_back(path);
    } else {
      *error = "no such file or directory: " + path;
      return false;
    }
  }
  return true;
}

// Whitespace-only text counts as empty. The checks run in this order, so a huge binary file is
// reported as too large rather than as binary.
std::string RawSampleProblem(const std::string& raw) {
  if (raw.find_first_not_of(" \t\r\n") == std::string::npos) return "the file is empty";
  if (raw.size() > kMaxSampleBytes)
    return "the file has " + std::to_string(raw.size()) + " bytes, more than the " +
           std::to_string(kMaxSampleBytes) + " a sample may have";
  if (LooksBinary(raw)) return "the file is binary, not a mail message";
  return std::string();
}

bool ReadSample(const std::string& path, LearnSample* sample, std::string* error) {
  // The name is set first, so even an unreadable or unusable sample can be reported.
  sample->name = path;
  sample->text.clear();
  std::string raw;
  if (!ReadFileOrStandardInput(path, &raw, error)) return false;
  sample->problem = RawSampleProblem(raw);
  // NormalizeMessage writes its failure reason straight into the sample's problem, so the sample
  // is still returned, marked unusable.
  if (sample->problem.empty()) NormalizeMessage(std::move(raw), &sample->text, &sample->problem);
  return true;
}

bool ReadHam(const std::vector<std::string>& files, HamCorpus* ham, size_t* taken,
             std::string* error) {
  *taken = 0;
  for (const std::string& file : files) {
    // Any ham the engine can classify counts, whatever its size or bytes.
    std::string raw, text, reason;
    if (!ReadFileOrStandardInput(file, &raw, error)) return false;
    if (!NormalizeMessage(std::move(raw), &text, &reason)) continue;
    ham->Add(std::move(text));
    ++*taken;
  }
  return true;
}

}  // namespace sigspam::server
