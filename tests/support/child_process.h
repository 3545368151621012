// Starts a program the tests drive (the definitions server, mostly) as a
// child process that cannot outlive the test: it gets SIGKILL when the
// thread that started it ends, so an aborted test leaves no server holding
// its port and ctest's output pipe. Tests start children from their main
// thread.
#ifndef SIGSPAM_TESTS_SUPPORT_CHILD_PROCESS_H_
#define SIGSPAM_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace sigspam::testing {

// One descriptor of the caller's and the standard descriptor (0, 1 or 2)
// it becomes in the child. The caller keeps and closes its own.
using Redirect = std::pair<int, int>;

// Runs argv[0] (a path) with `argv`; throws std::runtime_error when no
// process can be made. A child that cannot set itself up exits with 125
// or 126, one that cannot run the program with 127.
pid_t SpawnTiedToCaller(const std::vector<std::string>& argv,
                        const std::vector<Redirect>& redirects);

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SUPPORT_CHILD_PROCESS_H_
