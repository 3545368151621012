/*
 * Holds the two network limits in process-wide atomics, which CurrentWebTimeouts reads and
 * SetWebTimeoutsForTesting replaces.
 */
#include "web/web_timeouts.h"

#include <atomic>

namespace sigspam {
namespace {

std::atomic<int> g_connectMs{kConnectTimeoutMs};
std::atomic<int> g_receiveMs{kReceiveTimeoutMs};

}  // namespace

WebTimeouts CurrentWebTimeouts() {
  return WebTimeouts{g_connectMs.load(std::memory_order_relaxed),
                     g_receiveMs.load(std::memory_order_relaxed)};
}

void SetWebTimeoutsForTesting(int connectMs, int receiveMs) {
  // A value of 0 or less restores its default, so (0, 500) gives 30000 ms to connect and 500 ms to
  // receive.
  g_connectMs.store(connectMs > 0 ? connectMs : kConnectTimeoutMs, std::memory_order_relaxed);
  g_receiveMs.store(receiveMs > 0 ? receiveMs : kReceiveTimeoutMs, std::memory_order_relaxed);
}

}  // namespace sigspam
