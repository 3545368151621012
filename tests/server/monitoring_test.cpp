// /metrics and /healthz of a running server, on the monitoring address.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "server/server_fixtures.h"
#include "storage/key_encoding.h"
#include "update/service_config.h"

namespace sigspam::testing {
namespace {

// The service key registered here and sent with each query; the metrics text is later searched for
// it, both raw and URL-encoded.
constexpr char kKey[] = "5038271946";

// Takes everything after the first blank line. A reply without one gives an empty body, which
// parses as no samples at all.
std::string Body(const std::string& reply) {
  const size_t blank = reply.find("\r\n\r\n");
  return blank == std::string::npos ? "" : reply.substr(blank + 4);
}

// Checks every line against the text format and returns the samples by
// their name and labels as written ("a_total{x=\"1\"}").
std::map<std::string, double> ParseMetrics(const std::string& text) {
  // A sample line is a name, then optional braced labels whose values may hold escaped characters,
  // then one space and a number, +Inf, -Inf or NaN. A trailing timestamp makes the line fail.
  static const std::regex sample(
      R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\.)*")"
      R"((?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\.)*")*\})? ([-+0-9.e]+|\+Inf|-Inf|NaN)$)");
  // Only HELP and TYPE comments pass here. Any other line starting with #, and an empty line,
  // fails the sample check below.
  static const std::regex comment(R"(^# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*)$)");
  std::map<std::string, double> samples;
  std::set<std::string> typed;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, comment)) {
      if (match[1] == "TYPE") {
        EXPECT_TRUE(match[3] == "counter" || match[3] == "gauge" || match[3] == "histogram")
            << line;
        // A second TYPE line for the same family fails, because insert reports false for a name
        // already in the set.
        EXPECT_TRUE(typed.insert(match[2]).second) << "second TYPE line: " << line;
      }
      continue;
    }
    if (!std::regex_match(line, match, sample)) {
      ADD_FAILURE() << "not a sample line: " << line;
      continue;
    }
    std::string family = match[1];
    // sigspam_database_query_seconds_bucket, _sum and _count are checked under
    // sigspam_database_query_seconds, unless that exact suffixed name was itself typed.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      if (family.ends_with(suffix) && !typed.count(family))
        family = family.substr(0, family.size() - std::string(suffix).size());
    }
    EXPECT_TRUE(typed.count(family)) << "sample before its TYPE: " << line;
    // Keys keep the labels exactly as written, so lookups must match label order and quoting
    // exactly. A repeated series keeps its last value.
    samples[std::string(match[1]) + std::string(match[2])] = std::stod(match[3]);
  }
  return samples;
}

TEST(Monitoring, MetricsMoveWithTheTrafficAndShowNoSecrets) {
  TestDatabase database("sqlite");
  for (auto args : std::vector<std::vector<std::string>>{
           {"keys", "add", "acme"},
           {"definitions", "add", "10^@^one~|~", "--date", "2024-01-01"},
           {"definitions", "add", "10^@^two~|~"}}) {
    args.insert(args.begin(), {"--database", database.location()});
    ASSERT_EQ(RunServerCommand(args, kKey).exitCode, 0);
  }
  ServerProcess server(database.location());
  ASSERT_TRUE(server.started()) << server.Log();
  ASSERT_NE(server.adminPort(), 0) << server.Log();
  ASSERT_NE(server.adminPort(), server.port());

  // Traffic for the counters below: a cache miss, a cache hit, a refused key, an unknown path
  // (404) and an HTTP/1.1 request without Host (400).
  const std::string page = EndpointQuery(kNewDefinitionsUrl, kKey, 0);
  ASSERT_TRUE(EngineQuery(server.port(), page).ok);  // from the database
  ASSERT_TRUE(EngineQuery(server.port(), page).ok);  // from the cache
  EXPECT_EQ(EngineQuery(server.port(), EndpointQuery(kNewDefinitionsUrl, "wrong", 0)).text, "-1");
  RawExchange(server.port(), "GET /nothing HTTP/1.0\r\n\r\n");
  RawExchange(server.port(), "GET /x HTTP/1.1\r\n\r\n");  // no Host: 400

  const std::string reply = RawExchange(server.adminPort(), "GET /metrics HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(reply.starts_with("HTTP/1.0 200 OK")) << reply;
  const std::string text = Body(reply);
  const auto m = ParseMetrics(text);
  // The refused query also counts as new_definitions with status 200, because refusals come back
  // as a -1 body, so there are 3 in all. Two pages of two records each give records_served 4.
  const std::pair<const char*, double> expected[] = {
      {"sigspam_requests_total{endpoint=\"new_definitions\",status=\"200\"}", 3},
      {"sigspam_requests_total{endpoint=\"other\",status=\"404\"}", 1},
      {"sigspam_requests_total{endpoint=\"other\",status=\"400\"}", 1},
      {"sigspam_refused_keys_total", 1},
      {"sigspam_cache_hits_total", 1},
      {"sigspam_cache_misses_total", 1},
      {"sigspam_cache_entries", 1},
      {"sigspam_records_served_total{endpoint=\"new_definitions\"}", 4},
      {"sigspam_database_query_seconds_count", 1},
      {"sigspam_database_query_seconds_bucket{le=\"+Inf\"}", 1},
      {"sigspam_database_query_errors_total", 0},
      {"sigspam_database_up", 1},
      {"sigspam_connections_shed_total", 0},
      {"sigspam_connections_refused_total{reason=\"per_client\"}", 0},
  };
  for (const auto& [name, value] : expected) {
    ASSERT_TRUE(m.count(name)) << name << " missing in\n" << text;
    EXPECT_EQ(m.at(name), value) << name;
  }
  // Sizes, generations and ages vary from run to run, so only their bounds are checked.
  EXPECT_GT(m.at("sigspam_cache_bytes"), 0);
  EXPECT_GT(m.at("sigspam_data_generation"), 0);
  EXPECT_GE(m.at("sigspam_newest_definition_age_seconds"), 0);
  EXPECT_TRUE(m.count("sigspam_connections{state=\"reading_request\"}"));
  // Neither the key nor what engines send for it, nor any record.
  std::string sent;
  // Engines send the key URL-encoded, so that form is searched for as well.
  ASSERT_TRUE(EncodeKeyForUrl(kKey, &sent));
  EXPECT_EQ(text.find(kKey), std::string::npos);
  EXPECT_EQ(text.find(sent), std::string::npos);
  EXPECT_EQ(text.find("one~|~"), std::string::npos);

  const std::string health = RawExchange(server.adminPort(), "GET /healthz HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(health.starts_with("HTTP/1.0 200 OK")) << health;
  EXPECT_NE(health.find("\"database_reachable\": true"), std::string::npos) << health;
  EXPECT_NE(health.find("\"generation\": "), std::string::npos) << health;
  // The service's own address does not serve them.
  EXPECT_TRUE(
      RawExchange(server.port(), "GET /metrics HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 404"));
  // Stop sends SIGTERM and returns the exit status, so 0 means the server exited cleanly on the
  // signal.
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace sigspam::testing
