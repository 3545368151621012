// sigspam-server: the definitions service and its admin commands.
#include "server/command_line.h"

int main(int argc, char** argv) { return sigspam::server::RunCommandLine(argc, argv); }
