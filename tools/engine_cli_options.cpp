/*
 * Registers the shared definitions-service options on one CLI11 command and binds each to a field
 * of the caller's EngineOptions, so parsing fills that struct directly. All of them share one help
 * group. Nothing is checked here: values are stored as typed, and ResolveEngineOptions validates
 * and resolves them afterwards.
 */
#include "engine_cli_options.h"

namespace sigspam::cli {

void AddEngineOptions(CLI::App* command, EngineOptions* options, bool allowOffline) {
  const char* group = "Definitions service";
  command
      ->add_option("--server", options->server,
                   "Definitions server, http://host[:port] (default http://localhost:8470)")
      ->envname("SIGSPAM_SERVER")
      ->group(group);
  // --key has no environment name because SIGSPAM_KEY is read later, by ResolveKey, and only when
  // neither --key nor --key-file was given.
  command
      ->add_option("--key", options->key,
                   "Service key (visible to other users in ps; prefer --key-file or SIGSPAM_KEY)")
      ->group(group);
  command->add_option("--key-file", options->keyFile, "File whose first line is the service key")
      ->group(group);
  command
      ->add_option("--proxy", options->proxy,
                   "HTTP proxy host:port (default: http_proxy; none for a server on this machine)")
      ->group(group);
  command->add_flag("--no-proxy", options->noProxy, "Reach the server directly")->group(group);
  command
      ->add_option("--cache-dir", options->cacheDir,
                   "Directory of the engine's cache files (default $XDG_CACHE_HOME/sigspam or "
                   "~/.cache/sigspam; %LOCALAPPDATA%\\sigspam on Windows)")
      ->envname("SIGSPAM_CACHE_DIR")
      ->group(group);
  // When allowOffline is false the flag is not registered, so parsing leaves options->offline
  // untouched.
  if (allowOffline) {
    command->add_flag("--offline", options->offline, "Use the cache files only; ask no server")
        ->group(group);
  }
  command
      ->add_flag("-v,--verbose", options->verbose,
                 "Show the engine's own output on standard error and write its log "
                 "(virevi.txt) in the cache directory")
      ->group(group);
}

}  // namespace sigspam::cli
