#include "server/serve_command.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>

#include "server/admin/admin_commands.h"
#include "server/base/file_limit.h"
#include "server/base/server_log.h"
#include "server/db/sql_connection.h"
#include "server/monitoring.h"

namespace sigspam::server {

int64_t ConnectionCap(uint64_t openFileLimit, int queryThreads) {
  // Besides connections the process holds its listening socket, epoll and
  // event descriptors per loop, database connections and files, log and
  // libraries: a fixed reserve covers them.
  const int64_t reserve = 64 + 2 * static_cast<int64_t>(queryThreads);
  const int64_t limit = static_cast<int64_t>(std::min<uint64_t>(openFileLimit, 1u << 30));
  return std::max<int64_t>(1, limit - reserve);
}

int ServeCommand(const DefinitionsServiceOptions& serviceOptions,
                 const HttpServerOptions& httpOptions, const std::string& adminListen) {
  // SIGINT and SIGTERM are taken by sigwait below; every thread started
  // from here on inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // A shell's usual soft limit of 1,024 open files is far below the
  // default connection table: past it, accepts fail and clients stall.
  HttpServerOptions http = httpOptions;
  http.routes = DefinitionsService::RouteNames();
  const FileLimit files = RaiseOpenFileLimit();
  if (files.now > files.before) {
    LogLine("raised the open-file limit from " + std::to_string(files.before) + " to " +
            std::to_string(files.now));
  }
  const int64_t cap = ConnectionCap(files.now, serviceOptions.queryThreads);
  if (http.maxConnections > cap) {
    LogLine("the open-file limit of " + std::to_string(files.now) + " allows " +
            std::to_string(cap) + " connections: serving at most " + std::to_string(cap) +
            " (--max-connections asks for " + std::to_string(http.maxConnections) +
            "; raise the hard limit, e.g. LimitNOFILE=, for more)");
    http.maxConnections = static_cast<int>(cap);
  }

  DefinitionsService service;
  Status s = service.Start(serviceOptions);
  if (!s.ok()) {
    PrintCommandError("serve", s.message());
    return 1;
  }
  HttpServer server;
  s = server.Start(http, service.handlerFactory());
  if (!s.ok()) {
    PrintCommandError("serve", s.message());
    return 1;
  }
  // Monitoring has its own small server: a scrape never queues behind
  // engines, and the address can stay private while the service is public.
  HttpServer monitoring;
  if (adminListen != "none") {
    HttpServerOptions admin;
    admin.listen = adminListen;
    admin.threads = 1;
    admin.maxConnections = 64;
    admin.maxConnectionsPerClient = 64;
    admin.timeoutMs = http.timeoutMs;
    s = monitoring.Start(admin, MonitoringHandlers(&service, &server));
    // Engines come first: a taken monitoring port (a second server on the
    // same machine, say) costs the metrics, not the service.
    if (s.ok()) {
      LogLine("monitoring (/metrics, /healthz) on " + monitoring.boundAddress());
    } else {
      LogLine("monitoring: " + s.message() + "; /metrics and /healthz are not served");
    }
  }
  // A PostgreSQL URL may carry a password: it is not repeated.
  const std::string database = IsPostgresLocation(serviceOptions.database)
                                   ? "a PostgreSQL database"
                                   : serviceOptions.database;
  LogLine("listening on " + server.boundAddress() + " (" + database + ", " +
          std::to_string(service.keyCount()) + " service keys, " + std::to_string(http.threads) +
          " threads, at most " + std::to_string(http.maxConnections) + " connections, pages of " +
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
  monitoring.Stop();
  server.Stop();
  service.Stop();
  return 0;
}

}  // namespace sigspam::server
