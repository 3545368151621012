// The monitoring endpoints of `serve`, on their own listen address
// (--admin-listen, loopback by default): "/metrics" in the Prometheus text
// format and "/healthz". Neither needs a service key, and neither shows a
// record or a key.
#ifndef SIGSPAM_SERVER_MONITORING_H_
#define SIGSPAM_SERVER_MONITORING_H_

#include <memory>
#include <string>

#include "server/http/http_server.h"
#include "server/service/definitions_service.h"

namespace sigspam::server {

// The whole /metrics text: the service's metrics and those of the HTTP
// server that serves it.
std::string MetricsPage(const DefinitionsService& service, const HttpServer& http);

// The /healthz reply: 200 with a small JSON object while the database is
// reachable, else 503 with the same object.
HttpResponse HealthPage(const DefinitionsService& service);

// Handlers for the monitoring server. The service and HTTP server must
// outlive it.
HandlerFactory MonitoringHandlers(const DefinitionsService* service, const HttpServer* http);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_MONITORING_H_
