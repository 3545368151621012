// A loopback definitions service that serves real pages until it is told
// to stall in one of the ways a remote service can hang an engine: accept
// and never answer, answer one byte every 50 seconds, refuse connections,
// reset them, or (through the name lookup below) never resolve at all.
//
// The service answers every endpoint the workers ask: both range queries,
// pages of new definitions and new blocked addresses by record ID (records
// after the asked ID, kPageSize per page), and empty removal and omission
// lists. Records added with Add() are served from then on.
//
// Its URLs name the host kServiceHostName, which the name lookup of this
// executable resolves to 127.0.0.1 (stalled_lookup.h) unless the lookup
// is stalled. Include stalled_lookup.h in exactly one file of the
// executable.
//
// Header-only so that the tests and the Terminate benchmark share it.
#ifndef SIGSPAM_TESTS_ROBUSTNESS_STALLING_SERVICE_H_
#define SIGSPAM_TESTS_ROBUSTNESS_STALLING_SERVICE_H_

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sigspam.h"
#include "storage/reply_decoding.h"
#include "support/http_test_server.h"
#include "support/today.h"
#include "update/service_config.h"
#include "update/update_state.h"

namespace sigspam::testing {

inline constexpr char kServiceHostName[] = "stalling-service.test";

// Set while name lookups of kServiceHostName must not return; defined in
// stalled_lookup.h.
void StallNameLookups(bool stalled);
// Lookups of kServiceHostName that are blocked right now.
int StalledNameLookups();

enum class Stall {
  kNone,         // real pages
  kSilent,       // accepts, reads the request, never answers
  kTrickle,      // the real reply, one byte every 50 seconds
  kRefuse,       // the port is closed: connections are refused
  kReset,        // reads the request, then resets the connection
  kLookupHangs,  // the service's name never resolves
};

inline const char* StallName(Stall stall) {
  switch (stall) {
    case Stall::kNone:
      return "none";
    case Stall::kSilent:
      return "silent";
    case Stall::kTrickle:
      return "trickle";
    case Stall::kRefuse:
      return "refuse";
    case Stall::kReset:
      return "reset";
    case Stall::kLookupHangs:
      return "lookup";
  }
  return "?";
}

class StallingService {
 public:
  static constexpr int kPageSize = 4;
  static constexpr std::chrono::seconds kTricklePause{50};

  StallingService() { Open(); }
  ~StallingService() {
    StallNameLookups(false);
    server_.reset();
  }
  StallingService(const StallingService&) = delete;
  StallingService& operator=(const StallingService&) = delete;

  // Publishes definitions and blocked addresses with the IDs first to last.
  void Add(int first, int last) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int id = first; id <= last; ++id) {
      definitions_.push_back(id);
      addresses_.push_back(id);
    }
  }

  // Switches the behaviour for the connections (and lookups) that follow.
  void Set(Stall stall) {
    stall_.store(stall);
    StallNameLookups(stall == Stall::kLookupHangs);
    if (stall == Stall::kRefuse) {
      server_.reset();
    } else if (!server_) {
      Open();
    }
  }

  // Requests that met the current stall (for kLookupHangs: lookups blocked
  // right now; for kRefuse: 0, nothing reaches the service).
  int StalledRequests() const {
    if (stall_.load() == Stall::kLookupHangs) return StalledNameLookups();
    return stalledRequests_.load();
  }

  // Closes the port and ends every connection. Idempotent.
  void Stop() { server_.reset(); }

  // "http://stalling-service.test:<port>".
  std::string BaseUrl() const {
    return std::string("http://") + kServiceHostName + ":" + std::to_string(port_);
  }

  // The record texts the engine keeps, for comparisons.
  static std::string Signature(int id) { return "11^@^zqtoken" + std::to_string(id) + "x~|~"; }
  static std::string Address(int id) {
    return "10.77." + std::to_string(id / 250) + "." + std::to_string(id % 250 + 1);
  }

 private:
  void Open() {
    server_ = std::make_unique<HttpTestServer>(
        [this](TestConnection& connection) { Handle(connection); }, port_);
    port_ = server_->Port();
  }

  void Handle(TestConnection& connection) {
    const std::string request = connection.ReadRequest();
    const Stall stall = stall_.load();
    if (stall == Stall::kSilent) {
      ++stalledRequests_;
      connection.WaitForPeerToClose();
      return;
    }
    if (stall == Stall::kReset) {
      ++stalledRequests_;
      connection.Reset();
      return;
    }
    const std::string reply = HttpTestServer::Ok(EncodeReply(Body(request)));
    if (stall == Stall::kTrickle) {
      ++stalledRequests_;
      connection.SendSlowly(reply, 1, kTricklePause);
      return;
    }
    connection.Send(reply);
  }

  // The plain reply text for a request line.
  std::string Body(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int maximum = definitions_.empty() ? 0 : definitions_.back();
    if (Asks(request, kDefinitionRangeUrl) || Asks(request, kBlockedIpRangeUrl)) {
      return std::to_string(maximum) + ",1";
    }
    const bool definitions = Asks(request, kNewDefinitionsUrl);
    if (!definitions && !Asks(request, kNewBlockedIpsUrl)) return std::string();
    const size_t at = request.find("&p2=");
    const int after = at == std::string::npos ? 0 : std::atoi(request.c_str() + at + 4);
    std::string body;
    int served = 0;
    for (const int id : definitions ? definitions_ : addresses_) {
      if (id <= after || served == kPageSize) continue;
      ++served;
      body += definitions
                  ? std::to_string(id) + "," + Signature(id) + ",0,0,0,0," + Today() + "{[]}"
                  : std::to_string(id) + "," + Address(id) + "," + Today() + "{[]}";
    }
    return body;
  }

  // Whether the request is for the endpoint at `index` ("/nuq/" and so on).
  static bool Asks(const std::string& request, int index) {
    const std::string path = std::string(DefaultUrlPath(index)).substr(0, 5);
    return request.find(path) != std::string::npos;
  }

  int port_ = 0;
  std::unique_ptr<HttpTestServer> server_;
  std::atomic<Stall> stall_{Stall::kNone};
  std::atomic<int> stalledRequests_{0};
  std::mutex mutex_;
  std::vector<int> definitions_;
  std::vector<int> addresses_;
};

// Points the engine at `service` with every interval `interval` seconds and
// its files in `outputDirectory` (ending in "/"), logging off.
inline void PointEngineAt(const StallingService& service, const std::string& outputDirectory,
                          int interval) {
  std::string urls[kUrlTemplateCount];
  for (int i = 0; i < kUrlTemplateCount; ++i) urls[i] = service.BaseUrl() + DefaultUrlPath(i);
  ::SetURLs(urls[0].c_str(), urls[1].c_str(), urls[2].c_str(), urls[3].c_str(), urls[4].c_str(),
            urls[kBlockedIpRangeUrl].c_str(), urls[kDefinitionRangeUrl].c_str());
  ::SetOutputDirectory(outputDirectory.c_str());
  ::SetTimers(interval, interval, interval, interval, interval);
}

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_ROBUSTNESS_STALLING_SERVICE_H_
