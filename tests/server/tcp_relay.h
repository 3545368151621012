// A TCP relay on a loopback port in front of another server (the test
// run's PostgreSQL), which a test can make fail the ways a database
// server fails: stopped (connections reset, new ones refused) or hung
// (nothing moves any more, connections stay open).
#ifndef SIGSPAM_TESTS_SERVER_TCP_RELAY_H_
#define SIGSPAM_TESTS_SERVER_TCP_RELAY_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sigspam::testing {

class TcpRelay {
 public:
  enum class Mode { kForwarding, kStopped, kHung };

  // Relays 127.0.0.1:port() to 127.0.0.1:targetPort.
  explicit TcpRelay(int targetPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  void SetMode(Mode mode);

 private:
  void Run();

  int targetPort_;
  int port_ = 0;
  int listenFd_ = -1;
  std::atomic<Mode> mode_{Mode::kForwarding};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SERVER_TCP_RELAY_H_
