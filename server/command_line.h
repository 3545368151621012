// The command line of sigspam-server: `serve` and the admin subcommands.
#ifndef SIGSPAM_SERVER_COMMAND_LINE_H_
#define SIGSPAM_SERVER_COMMAND_LINE_H_

namespace sigspam::server {

// Parses the arguments, runs the subcommand and returns the exit code.
int RunCommandLine(int argc, char** argv);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_COMMAND_LINE_H_
