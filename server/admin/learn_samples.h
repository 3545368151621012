// Reading the messages `learn` and `evaluate` work from: spam samples and
// ham, as raw files, normalised as the engine's MIME classification does.
#ifndef SIGSPAM_SERVER_ADMIN_LEARN_SAMPLES_H_
#define SIGSPAM_SERVER_ADMIN_LEARN_SAMPLES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "server/admin/learn_fragments.h"
#include "server/admin/learn_plan.h"

namespace sigspam::server {

// Larger samples are refused: no mail of that size is a campaign's
// message, and its normalisation would take long.
inline constexpr size_t kMaxSampleBytes = 8 << 20;

// Files named directly, then the files of named directories, in name
// order. False with the error when a path is neither.
bool ExpandPaths(const std::vector<std::string>& paths, std::vector<std::string>* files,
                 std::string* error);

// Why `raw` cannot be a sample (empty, too large, binary), or empty.
std::string RawSampleProblem(const std::string& raw);

// Reads and normalises one sample; its problem says why it cannot be used
// (bad input, or a message that cannot be decomposed). False with the
// error only when the file cannot be read.
bool ReadSample(const std::string& path, LearnSample* sample, std::string* error);

// Reads and normalises the ham files into `ham`; a file that cannot be
// decomposed (the engine would never classify it) is left out. Returns how many were taken; false
// with the error when a file cannot be read.
bool ReadHam(const std::vector<std::string>& files, HamCorpus* ham, size_t* taken,
             std::string* error);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_LEARN_SAMPLES_H_
