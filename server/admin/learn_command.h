// `sigspam-server learn`: turns spam samples into definitions.
//
// Each sample (a raw message, optionally starting with an mbox "From "
// line) is decomposed and normalised exactly as the engine's MIME
// classification does, with the server's omission list in place as
// engines have it. Fragments are chosen from the normalised text
// (learn_fragments.h), avoiding every text of the optional ham
// directory; the new signature must match its own sample and no ham
// message under the engine's matcher before it is stored, dated today.
#ifndef SIGSPAM_SERVER_ADMIN_LEARN_COMMAND_H_
#define SIGSPAM_SERVER_ADMIN_LEARN_COMMAND_H_

#include <string>
#include <vector>

namespace sigspam::server {

struct LearnOptions {
  std::vector<std::string> samples;  // files, or directories of files
  std::string hamDirectory;          // optional
  bool dryRun = false;               // report, store nothing
};

// Prints one line per sample (the definition made, or why none was) and
// returns 0 when at least one definition was made, 1 otherwise.
int LearnCommand(const std::string& database, const LearnOptions& options);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_LEARN_COMMAND_H_
