// Which files the scanner reads: the walk over directories and Maildir
// folders.
#include "message_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sigspam::testing {
namespace {

namespace fs = std::filesystem;

TEST(CollectInputFilesTest, WalksDirectoriesAndMaildirsInOrder) {
  TempDir dir;
  // Creates any missing parent directories, then writes a one-byte file at the path relative to
  // the temporary directory.
  const auto touch = [&](const std::string& relative) {
    fs::create_directories(fs::path(dir.File(relative)).parent_path());
    std::ofstream(dir.File(relative)) << "x";
  };
  touch("tree/b.eml");
  touch("tree/a/2.eml");
  touch("tree/a/1.eml");
  // A dot-named entry; it is absent from the expected list.
  touch("tree/.hidden.eml");
  touch("tree/box/new/n1");
  touch("tree/box/cur/c1:2,S");
  // A Maildir's tmp folder; its message is never listed.
  touch("tree/box/tmp/t1");
  touch("tree/box/.Sub/new/s1");
  fs::create_directories(dir.File("tree/box/.Sub/cur"));
  // A link to tree/a: its files appear once in the expected list, not again under z-link.
  fs::create_directory_symlink(dir.File("tree/a"), dir.File("tree/z-link"));

  std::vector<cli::InputFile> files;
  std::vector<cli::InputProblem> problems;
  // The missing path gives a problem and no file; "-" is passed through as a path of its own, in
  // its place at the end.
  cli::CollectInputFiles({dir.File("tree"), dir.File("missing"), "-"}, &files, &problems);
  std::vector<std::string> paths;
  for (const cli::InputFile& file : files) paths.push_back(file.path);
  // Names sort within a directory (1.eml before 2.eml although created later), but a Maildir lists
  // new before cur, then its subfolders.
  const std::vector<std::string> expected = {dir.File("tree/a/1.eml"),
                                             dir.File("tree/a/2.eml"),
                                             dir.File("tree/b.eml"),
                                             dir.File("tree/box/new/n1"),
                                             dir.File("tree/box/cur/c1:2,S"),
                                             dir.File("tree/box/.Sub/new/s1"),
                                             "-"};
  EXPECT_EQ(paths, expected);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].path, dir.File("missing"));
}

}  // namespace
}  // namespace sigspam::testing
