/*
 * Expands the paths of a scan into a list of input files with their sizes. Directories and Maildir
 * folders are walked in name order, and what cannot be read is noted as a problem rather than
 * stopping the walk. CollectInputFiles takes "-" as standard input, walks a directory with
 * CollectDirectory, and lists anything else as one file. CollectDirectory hands Maildirs to
 * CollectMaildir and otherwise recurses, skipping hidden entries. KindOf decides what an entry is
 * without following links to directories.
 */
#include "message_input.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace sigspam::cli {
namespace {

namespace fs = std::filesystem;

bool Hidden(const fs::path& path) { return path.filename().string().starts_with("."); }

void AddFile(const fs::path& path, std::vector<InputFile>* files) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  // A size that cannot be read is listed as 0, as is standard input's.
  files->push_back({path.string(), ec ? 0 : static_cast<uint64_t>(size)});
}

// The entries of a directory in name order; false with a problem noted
// when it cannot be listed.
bool SortedEntries(const fs::path& directory, std::vector<fs::path>* entries,
                   std::vector<InputProblem>* problems) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  // increment(ec) reports a failure part-way through the listing in ec instead of throwing; the
  // directory is then skipped with a problem.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries->push_back(it->path());
  if (ec) {
    problems->push_back({directory.string(), "cannot list the directory: " + ec.message()});
    return false;
  }
  // directory_iterator's order is unspecified; sorting makes the file order repeatable.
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
  // symlink_status does not follow links, so only real directories are walked; a link to a
  // directory then fails the regular-file test below and counts as other.
  if (fs::is_directory(link)) return EntryKind::kDirectory;
  const fs::file_status target = fs::status(path, ec);
  return !ec && fs::is_regular_file(target) ? EntryKind::kFile : EntryKind::kOther;
}

void CollectMaildir(const fs::path& folder, std::vector<InputFile>* files,
                    std::vector<InputProblem>* problems) {
  // new before cur, each in name order, hidden files skipped.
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

}  // namespace

bool IsMaildir(const std::string& directory) {
  std::error_code ec;
  const fs::path path(directory);
  // Both cur and new must be directories; an error counts as absent.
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
    // status follows links, so a broken link is reported like a missing path.
    if (ec || !fs::exists(status)) {
      problems->push_back({path, "no such file or directory"});
    } else if (fs::is_directory(status)) {
      CollectDirectory(path, files, problems);
    } else {
      AddFile(path, files);
    }
  }
}

}  // namespace sigspam::cli
