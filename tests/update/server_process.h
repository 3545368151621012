// Runs the real definitions server, sigspam-server, for the update
// service's end-to-end tests: its admin subcommands on a test database,
// and `serve` as a child process on a free loopback port.
//
// Header-only so that each test executable of this directory can use it.
#ifndef SIGSPAM_TESTS_UPDATE_SERVER_PROCESS_H_
#define SIGSPAM_TESTS_UPDATE_SERVER_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace sigspam::testing {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

class ServerProcess {
 public:
  ServerProcess(std::string binary, std::string database)
      : binary_(std::move(binary)), database_(std::move(database)) {}
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Runs `sigspam-server -d <database> <arguments...>` to its end, with
  // `input` on its standard input.
  CommandResult Admin(const std::vector<std::string>& arguments, const std::string& input = "") {
    int inPipe[2];
    int outPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    pid_t pid = Spawn(arguments, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {
      // The command may have ended without reading; its result tells.
    }
    close(inPipe[1]);
    CommandResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(outPipe[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, n);
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // Starts `serve` on 127.0.0.1 (port 0: a free one, else the given one,
  // for a restart on the port engines already use) and waits until it
  // listens. Returns the port.
  int Start(int port = 0, int pageSize = 500) {
    Stop();
    // The server's log goes to a file beside the database: a pipe nobody
    // reads any more would stall it once full.
    const std::string logPath = database_ + ".log";
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) throw std::runtime_error("cannot create " + logPath);
    pid_ = SpawnServer(
        {"serve", "-l", "127.0.0.1:" + std::to_string(port), "--refresh-ms", "50", "--page-size",
         std::to_string(pageSize), "--threads", "2", "--admin-listen", "127.0.0.1:0"},
        logFd);
    close(logFd);
    // "... listening on 127.0.0.1:<port> (...)"
    const std::string marker = "listening on 127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string log;
    while (std::chrono::steady_clock::now() < deadline) {
      log = ReadAll(logPath);
      const size_t found = log.find(marker);
      if (found != std::string::npos) {
        port_ = std::stoi(log.substr(found + marker.size()));
        return port_;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20 * 1000);
    }
    Stop();
    throw std::runtime_error("sigspam-server did not start: " + log);
  }

  // Stops the server with SIGTERM and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Starts the long-running server with standard error on `logFd`; it
  // dies with the test.
  pid_t SpawnServer(const std::vector<std::string>& arguments, int logFd) {
    std::vector<std::string> all = {binary_, "-d", database_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return SpawnTiedToCaller(all, {{logFd, 2}});
  }

  pid_t Spawn(const std::vector<std::string>& arguments, posix_spawn_file_actions_t* actions) {
    std::vector<std::string> all = {binary_, "-d", database_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, binary_.c_str(), actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot run " + binary_);
    }
    return pid;
  }

  static std::string ReadAll(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    close(fd);
    return text;
  }

  std::string binary_;
  std::string database_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_UPDATE_SERVER_PROCESS_H_
