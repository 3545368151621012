// `sigspam-server evaluate DIR`: how well `learn` catches spam it has not
// seen, on any mail set with spam/ and ham/ directories.
//
// The spam files, in name order, are split: every Nth (the first, the
// N+1st, ...) is learned from, with all of ham/ as the ham no definition
// may match; the others are the unseen spam. Learning runs twice, one
// definition per sample and by campaign, both in memory (nothing is
// stored). Each unseen message is put in a bucket by the Jaccard index of
// 8-byte shingles of its normalised text with its nearest learned sample,
// and the engine's matcher, holding all the definitions of a run, says
// which unseen spam and which ham it flags. The split is fixed, so the
// same command gives the same table on the same set. With the ham held
// out, learning sees every other ham message and the flags are counted on
// the others.
#ifndef SIGSPAM_SERVER_ADMIN_EVALUATE_COMMAND_H_
#define SIGSPAM_SERVER_ADMIN_EVALUATE_COMMAND_H_

#include <string>

namespace sigspam::server {

struct EvaluateOptions {
  std::string directory;    // holds spam/ and ham/
  int every = 2;            // learn from every Nth spam message
  bool holdOutHam = false;  // learn with every other ham message, count flags on the rest
  bool misses = false;      // list the close unseen variants the campaigns miss, and why
};

// Prints the table; returns 0, or 1 with an error line when the set
// cannot be read.
int EvaluateCommand(const EvaluateOptions& options);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_EVALUATE_COMMAND_H_
