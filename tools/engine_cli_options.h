// The command-line options through which every engine-hosting program (the
// scanner's subcommands, the milter) reaches the definitions service, so
// that they are spelt and documented alike.
#ifndef SIGSPAM_TOOLS_ENGINE_CLI_OPTIONS_H_
#define SIGSPAM_TOOLS_ENGINE_CLI_OPTIONS_H_

#include <CLI/CLI.hpp>

#include "engine_options.h"

namespace sigspam::cli {

// Adds --server, --key, --key-file, --proxy, --no-proxy, --cache-dir,
// -v/--verbose (and --offline when `allowOffline`) to `command`, storing
// into `options`, which must outlive the parse.
void AddEngineOptions(CLI::App* command, EngineOptions* options, bool allowOffline);

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_ENGINE_CLI_OPTIONS_H_
