#include "message_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace sigspam::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEnvelope = "From ";

bool Hidden(const fs::path& path) { return path.filename().string().starts_with("."); }

void AddFile(const fs::path& path, std::vector<InputFile>* files) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  files->push_back({path.string(), ec ? 0 : static_cast<uint64_t>(size)});
}

// The entries of a directory in name order; false with a problem noted
// when it cannot be listed.
bool SortedEntries(const fs::path& directory, std::vector<fs::path>* entries,
                   std::vector<InputProblem>* problems) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries->push_back(it->path());
  if (ec) {
    problems->push_back({directory.string(), "cannot list the directory: " + ec.message()});
    return false;
  }
  std::sort(entries->begin(), entries->end());
  return true;
}

// A directory entry as a walk sees it: symbolic links to files count as
// files, links to directories as nothing (no loops, no surprises).
enum class EntryKind { kFile, kDirectory, kOther };

EntryKind KindOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(path, ec);
  if (ec) return EntryKind::kOther;
  if (fs::is_directory(link)) return EntryKind::kDirectory;
  const fs::file_status target = fs::status(path, ec);
  return !ec && fs::is_regular_file(target) ? EntryKind::kFile : EntryKind::kOther;
}

void CollectMaildir(const fs::path& folder, std::vector<InputFile>* files,
                    std::vector<InputProblem>* problems) {
  for (const char* sub : {"new", "cur"}) {
    std::vector<fs::path> entries;
    if (!SortedEntries(folder / sub, &entries, problems)) continue;
    for (const fs::path& entry : entries) {
      if (!Hidden(entry) && KindOf(entry) == EntryKind::kFile) AddFile(entry, files);
    }
  }
  std::vector<fs::path> entries;
  if (!SortedEntries(folder, &entries, problems)) return;
  for (const fs::path& entry : entries) {
    // Maildir++ keeps its subfolders as ".Name" beside cur/ and new/.
    if (Hidden(entry) && KindOf(entry) == EntryKind::kDirectory && IsMaildir(entry.string())) {
      CollectMaildir(entry, files, problems);
    }
  }
}

void CollectDirectory(const fs::path& directory, std::vector<InputFile>* files,
                      std::vector<InputProblem>* problems) {
  if (IsMaildir(directory.string())) {
    CollectMaildir(directory, files, problems);
    return;
  }
  std::vector<fs::path> entries;
  if (!SortedEntries(directory, &entries, problems)) return;
  for (const fs::path& entry : entries) {
    if (Hidden(entry)) continue;
    switch (KindOf(entry)) {
      case EntryKind::kFile:
        AddFile(entry, files);
        break;
      case EntryKind::kDirectory:
        CollectDirectory(entry, files, problems);
        break;
      case EntryKind::kOther:
        break;
    }
  }
}

// The line starting at `begin`: its text without the line end, and the
// offset just after it.
std::string_view LineAt(std::string_view text, size_t begin, size_t* next) {
  const size_t newline = text.find('\n', begin);
  const size_t end = newline == std::string_view::npos ? text.size() : newline;
  *next = newline == std::string_view::npos ? text.size() : newline + 1;
  std::string_view line = text.substr(begin, end - begin);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// An escaped envelope inside a body: one or more ">" then "From ".
bool IsEscapedEnvelope(std::string_view line) {
  const size_t first = line.find_first_not_of('>');
  return first != 0 && first != std::string_view::npos && line.substr(first).starts_with(kEnvelope);
}

// Drops the empty line that separates a message from the next envelope.
void DropSeparatorLine(std::string* message) {
  if (message->ends_with("\r\n\r\n")) {
    message->resize(message->size() - 2);
  } else if (message->ends_with("\n\n")) {
    message->pop_back();
  }
}

}  // namespace

bool IsMaildir(const std::string& directory) {
  std::error_code ec;
  const fs::path path(directory);
  return fs::is_directory(path / "cur", ec) && fs::is_directory(path / "new", ec);
}

void CollectInputFiles(const std::vector<std::string>& paths, std::vector<InputFile>* files,
                       std::vector<InputProblem>* problems) {
  for (const std::string& path : paths) {
    if (path == kStandardInput) {
      files->push_back({path, 0});
      continue;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      problems->push_back({path, "no such file or directory"});
    } else if (fs::is_directory(status)) {
      CollectDirectory(path, files, problems);
    } else {
      AddFile(path, files);
    }
  }
}

bool ReadInputFile(const std::string& path, std::string* contents, std::string* reason) {
  contents->clear();
  const bool standardInput = path == kStandardInput;
  std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *reason = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) contents->append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (!standardInput) std::fclose(file);
  if (failed) {
    // A directory opens but does not read (EISDIR).
    *reason = std::strerror(error);
    return false;
  }
  return true;
}

bool IsMbox(std::string_view text) { return text.starts_with(kEnvelope); }

std::vector<std::string> SplitMbox(std::string_view text) {
  std::vector<std::string> messages;
  std::string* current = nullptr;
  bool previousEmpty = true;  // the start of the text counts as after an empty line
  for (size_t begin = 0, next = 0; begin < text.size(); begin = next) {
    const std::string_view line = LineAt(text, begin, &next);
    const std::string_view withEnd = text.substr(begin, next - begin);
    if (previousEmpty && line.starts_with(kEnvelope)) {
      if (current != nullptr) DropSeparatorLine(current);
      current = &messages.emplace_back();
    } else if (current != nullptr) {
      current->append(IsEscapedEnvelope(line) ? withEnd.substr(1) : withEnd);
    }
    previousEmpty = line.empty();
  }
  if (current != nullptr) DropSeparatorLine(current);
  return messages;
}

}  // namespace sigspam::cli
