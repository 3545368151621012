#include "server/serve_command.h"

#include <pthread.h>
#include <signal.h>

#include "server/admin/admin_commands.h"
#include "server/base/server_log.h"
#include "server/db/sql_connection.h"

namespace sigspam::server {

int ServeCommand(const DefinitionsServiceOptions& serviceOptions,
                 const HttpServerOptions& httpOptions) {
  // SIGINT and SIGTERM are taken by sigwait below; every thread started
  // from here on inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  DefinitionsService service;
  Status s = service.Start(serviceOptions);
  if (!s.ok()) {
    PrintCommandError("serve", s.message());
    return 1;
  }
  HttpServer http;
  s = http.Start(httpOptions, service.handlerFactory());
  if (!s.ok()) {
    PrintCommandError("serve", s.message());
    return 1;
  }
  // A PostgreSQL URL may carry a password: it is not repeated.
  const std::string database = IsPostgresLocation(serviceOptions.database)
                                   ? "a PostgreSQL database"
                                   : serviceOptions.database;
  LogLine("listening on " + http.boundAddress() + " (" + database + ", " +
          std::to_string(service.keyCount()) + " service keys, " +
          std::to_string(httpOptions.threads) + " threads, pages of " +
          std::to_string(serviceOptions.pageSize) + ")");
  if (service.keyCount() == 0) {
    LogLine(
        "no service keys are registered: every query is answered as from an unknown key (add one "
        "with "
        "\"sigspam-server keys add NAME\")");
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  LogLine(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
  http.Stop();
  service.Stop();
  return 0;
}

}  // namespace sigspam::server
