// Which files a scan reads: the files named on the command line and the
// files of directories and Maildir folders. Only names are held; the
// messages of each file are read as it streams (mailbox_reader.h).
//
// Pure functions over the file system and texts; any thread may call them.
#ifndef SIGSPAM_TOOLS_MESSAGE_INPUT_H_
#define SIGSPAM_TOOLS_MESSAGE_INPUT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace sigspam::cli {

// The name that stands for standard input on the command line.
inline constexpr char kStandardInput[] = "-";

struct InputFile {
  std::string path;   // as named or found; kStandardInput for standard input
  uint64_t size = 0;  // bytes, 0 when unknown (standard input)
};

struct InputProblem {
  std::string path;
  std::string reason;
};

// Expands the command line's paths into the files to read, in order:
// - a file: itself;
// - a Maildir folder (a directory with cur/ and new/): the files of new/,
//   then of cur/, then its Maildir++ subfolders (".Name" directories that
//   are Maildirs themselves); tmp/ (deliveries in progress) and the
//   folder's own index files are left alone;
// - any other directory: its entries in name order, recursively, a
//   directory inside that is a Maildir read as one; names starting with
//   "." are skipped, and symbolic links to directories are not followed;
// - "-": standard input.
// Paths that do not exist or cannot be listed go to *problems, and the
// rest is still expanded.
void CollectInputFiles(const std::vector<std::string>& paths, std::vector<InputFile>* files,
                       std::vector<InputProblem>* problems);

// Whether `directory` is a Maildir folder.
bool IsMaildir(const std::string& directory);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_MESSAGE_INPUT_H_
