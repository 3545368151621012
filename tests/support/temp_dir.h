// A fresh temporary directory, removed with its contents at the end of the
// scope.
#ifndef SIGSPAM_TESTS_SUPPORT_TEMP_DIR_H_
#define SIGSPAM_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace sigspam::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path without a trailing separator.
  const std::string& path() const { return path_; }
  // The path with a trailing "/", the form the engine's directory setters take.
  std::string prefix() const { return path_ + "/"; }
  // path() / name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SUPPORT_TEMP_DIR_H_
