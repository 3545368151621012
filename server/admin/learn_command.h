// `sigspam-server learn`: turns spam samples into definitions.
//
// Each sample (a raw message, optionally starting with an mbox "From "
// line) is decomposed and normalised exactly as the engine's MIME
// classification does, with the server's omission list in place as
// engines have it. The samples are grouped into campaigns and each
// campaign gets the few definitions that catch its members; the rest get
// one definition each (learn_plan.h). The stored definitions take part:
// samples they already catch need nothing new. No definition matches a
// text of the optional ham directory under the engine's matcher. New
// definitions are stored dated today, in one transaction.
#ifndef SIGSPAM_SERVER_ADMIN_LEARN_COMMAND_H_
#define SIGSPAM_SERVER_ADMIN_LEARN_COMMAND_H_

#include <string>
#include <vector>

namespace sigspam::server {

struct LearnOptions {
  std::vector<std::string> samples;  // files, or directories of files
  std::string hamDirectory;          // optional
  bool dryRun = false;               // report, store nothing
  bool report = false;               // print the campaigns and their definitions
};

// Prints one line per definition made and per sample that got none (and
// with `report` the campaigns), and returns 0 when at least one
// definition was made or a stored one already catches a sample, 1
// otherwise.
int LearnCommand(const std::string& database, const LearnOptions& options);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_LEARN_COMMAND_H_
