/*
 * Serves the monitoring listener: the factory gives each event loop its own handler, which answers
 * /metrics and /healthz at once and any other path with 404. MetricsPage builds the text from the
 * HTTP server's response counts, the service's own metrics and the connection gauges and counters.
 * HealthPage turns the service's health into one JSON line and a status. The service and server
 * are only read, through const references.
 */
#include "server/monitoring.h"

#include <cstdio>

#include "server/base/metrics_text.h"

namespace sigspam::server {
namespace {

// Never defers, so the peer address and the DeferredReply go unused.
class MonitoringHandler final : public RequestHandler {
 public:
  MonitoringHandler(const DefinitionsService* service, const HttpServer* http)
      : service_(service), http_(http) {}

  HttpResponse Handle(const RequestHead& head, const sockaddr_storage&,
                      const DeferredReply&) override {
    if (head.path == "/metrics") {
      // The route stays -1 here and in every reply below, so these replies are counted under no
      // route.
      return {200, std::make_shared<const std::string>(MetricsPage(*service_, *http_))};
    }
    if (head.path == "/healthz") return HealthPage(*service_);
    return {404, nullptr};
  }

 private:
  const DefinitionsService* service_;
  const HttpServer* http_;
};

}  // namespace

std::string MetricsPage(const DefinitionsService& service, const HttpServer& http) {
  MetricsText out;
  out.Family("sigspam_requests_total", "counter",
             "Replies sent by the service, by endpoint (\"other\": unknown paths and malformed "
             "requests) and HTTP status");
  // One sample per route and status answered at least once; a route never answered has no sample.
  for (const ResponseCount& count : http.responseCounts()) {
    out.Sample("sigspam_requests_total",
               {{"endpoint", count.route}, {"status", std::to_string(count.status)}},
               static_cast<double>(count.count));
  }
  service.WriteMetrics(&out);
  const HttpServerStats stats = http.stats();
  out.Family("sigspam_connections", "gauge", "Open connections of the service, by state");
  // The three values are read separately, so the difference can dip below zero for an instant:
  // open 5, read before readingHead rose to 3, with awaitingAnswer 3, gives -1, shown as 0.
  const int64_t writing = stats.open - stats.readingHead - stats.awaitingAnswer;
  out.Sample("sigspam_connections", {{"state", "reading_request"}},
             static_cast<double>(stats.readingHead));
  out.Sample("sigspam_connections", {{"state", "awaiting_database"}},
             static_cast<double>(stats.awaitingAnswer));
  out.Sample("sigspam_connections", {{"state", "writing_reply"}},
             static_cast<double>(writing < 0 ? 0 : writing));
  out.Family("sigspam_connections_refused_total", "counter",
             "Connections closed at once, by reason: the client had its maximum open "
             "(per_client) or the table was full of busy connections (full)");
  out.Sample("sigspam_connections_refused_total", {{"reason", "per_client"}},
             static_cast<double>(stats.refusedPerClient));
  out.Sample("sigspam_connections_refused_total", {{"reason", "full"}},
             static_cast<double>(stats.refusedFull));
  out.Family("sigspam_connections_shed_total", "counter",
             "Connections still waiting for their request, closed to make room");
  out.Sample("sigspam_connections_shed_total", static_cast<double>(stats.shed));
  return out.text();
}

HttpResponse HealthPage(const DefinitionsService& service) {
  const DefinitionsService::Health health = service.health();
  char text[256];
  // The MetricNumber temporary lives to the end of the full expression, so its c_str() stays valid
  // while snprintf runs.
  std::snprintf(text, sizeof text,
                "{\"status\": \"%s\", \"database_reachable\": %s, \"generation\": %lld, "
                "\"newest_definition_age_seconds\": %s}\n",
                health.databaseReachable ? "ok" : "database unreachable",
                health.databaseReachable ? "true" : "false",
                static_cast<long long>(health.generation),
                health.newestDefinitionAgeSeconds < 0
                    ? "null"
                    : MetricNumber(health.newestDefinitionAgeSeconds).c_str());
  // The same JSON goes with both statuses; only the status tells a probe the database is
  // unreachable.
  return {health.databaseReachable ? 200 : 503, std::make_shared<const std::string>(text)};
}

HandlerFactory MonitoringHandlers(const DefinitionsService* service, const HttpServer* http) {
  // Copies the two pointers into each handler, so every loop's handler reads the same service and
  // server.
  return [service, http] { return std::make_unique<MonitoringHandler>(service, http); };
}

}  // namespace sigspam::server
