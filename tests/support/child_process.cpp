#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <stdexcept>

namespace sigspam::testing {

pid_t SpawnTiedToCaller(const std::vector<std::string>& argv,
                        const std::vector<Redirect>& redirects) {
  std::vector<std::string> copies = argv;
  std::vector<char*> pointers;
  for (std::string& argument : copies) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the parent has threads.
    // The parent may have died before the signal was armed.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(125);
    for (const Redirect& redirect : redirects) {
      // dup2 onto itself would keep a close-on-exec flag.
      const bool ok = redirect.first == redirect.second
                          ? fcntl(redirect.first, F_SETFD, 0) == 0
                          : dup2(redirect.first, redirect.second) >= 0;
      if (!ok) _exit(126);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("cannot run " + argv.front());
  return pid;
}

}  // namespace sigspam::testing
