// `sigspam-server serve`: runs the definitions service until SIGINT or
// SIGTERM.
#ifndef SIGSPAM_SERVER_SERVE_COMMAND_H_
#define SIGSPAM_SERVER_SERVE_COMMAND_H_

#include <cstdint>
#include <string>

#include "server/http/http_server.h"
#include "server/service/definitions_service.h"

namespace sigspam::server {

// `adminListen` is where /metrics and /healthz are served ("none": not
// at all).
int ServeCommand(const DefinitionsServiceOptions& service, const HttpServerOptions& http,
                 const std::string& adminListen);

// The most connections a process with this open-file limit can hold, its
// other descriptors set aside.
int64_t ConnectionCap(uint64_t openFileLimit, int queryThreads);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_SERVE_COMMAND_H_
