// How long the web client waits on the network. One place for both limits,
// so that a server that accepts and never answers cannot hold a worker (and,
// through the web-query lock, every other worker and Terminate) for ever.
#ifndef SIGSPAM_WEB_WEB_TIMEOUTS_H_
#define SIGSPAM_WEB_WEB_TIMEOUTS_H_

namespace sigspam {

// Longest wait for a connection to be established.
inline constexpr int kConnectTimeoutMs = 30 * 1000;

// Longest wait for the next byte of a reply (not for the whole reply: a slow
// server that keeps sending is waited for).
inline constexpr int kReceiveTimeoutMs = 60 * 1000;

struct WebTimeouts {
  int connectMs;
  int receiveMs;
};

// The limits in force: the constants above unless a test shortened them.
// Any thread may call.
WebTimeouts CurrentWebTimeouts();

// For tests only (not part of the exported interface): replaces both limits
// for the rest of the process, so a time-out can be seen in milliseconds.
// Values of 0 or less restore the defaults.
void SetWebTimeoutsForTesting(int connectMs, int receiveMs);

}  // namespace sigspam

#endif  // SIGSPAM_WEB_WEB_TIMEOUTS_H_
