// Windows Sockets version of socket_io.h. A wait selects the socket's
// network events into an event object (which makes the socket
// non-blocking for the moment), waits on it and the stop signal's event
// together, then restores a plain blocking socket.
#if defined(_WIN32)

// winsock2.h brings windows.h in, in the order Windows Sockets needs.
#include <winsock2.h>

#include "platform/socket_io.h"

namespace sigspam {
namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

void RestoreBlocking(SOCKET s, WSAEVENT event) {
  WSAEventSelect(s, nullptr, 0);
  u_long nonBlocking = 0;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  WSACloseEvent(event);
}

// Waits for the event (already selected for the socket) or the stop.
WaitResult WaitForSocketEvent(WSAEVENT event, int timeoutMs, const StopSignal& stop) {
  HANDLE handles[2] = {event, reinterpret_cast<HANDLE>(stop.waitHandle())};
  const DWORD count = stop.waitHandle() != -1 ? 2 : 1;
  const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, timeoutMs > 0 ? timeoutMs : 0);
  if (stop.IsRaised()) return WaitResult::kStopped;
  if (waited == WAIT_OBJECT_0) return WaitResult::kReady;
  if (waited == WAIT_TIMEOUT) return WaitResult::kTimedOut;
  return WaitResult::kError;
}

bool ReadableNow(SOCKET s) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval immediately{0, 0};
  return select(0, &readable, nullptr, nullptr, &immediately) == 1;
}

}  // namespace

SocketHandle OpenTcpSocket() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

bool CloseSocket(SocketHandle socket) { return closesocket(Native(socket)) == 0; }

WaitResult ConnectWithin(SocketHandle socket, const sockaddr_in& address, int timeoutMs,
                         const StopSignal& stop) {
  if (stop.IsRaised()) return WaitResult::kStopped;
  const SOCKET s = Native(socket);
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return WaitResult::kError;
  WaitResult result = WaitResult::kError;
  if (WSAEventSelect(s, event, FD_CONNECT) == 0) {
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      result = WaitResult::kReady;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
      result = WaitForSocketEvent(event, timeoutMs, stop);
      WSANETWORKEVENTS happened{};
      if (result == WaitResult::kReady && (WSAEnumNetworkEvents(s, event, &happened) != 0 ||
                                           (happened.lNetworkEvents & FD_CONNECT) == 0 ||
                                           happened.iErrorCode[FD_CONNECT_BIT] != 0)) {
        result = WaitResult::kError;
      }
    }
  }
  RestoreBlocking(s, event);
  return result;
}

WaitResult WaitReadable(SocketHandle socket, int timeoutMs, const StopSignal& stop) {
  if (stop.IsRaised()) return WaitResult::kStopped;
  const SOCKET s = Native(socket);
  // Data or a close that arrived before the events were selected would not
  // set the event: look first.
  if (ReadableNow(s)) return WaitResult::kReady;
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return WaitResult::kError;
  WaitResult result = WaitResult::kError;
  if (WSAEventSelect(s, event, FD_READ | FD_CLOSE) == 0) {
    result = ReadableNow(s) ? WaitResult::kReady : WaitForSocketEvent(event, timeoutMs, stop);
  }
  RestoreBlocking(s, event);
  return result;
}

bool SendAll(SocketHandle socket, const char* data, size_t size) {
  while (size > 0) {
    const int sent = send(Native(socket), data, static_cast<int>(size), 0);
    if (sent == SOCKET_ERROR) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

long ReceiveSome(SocketHandle socket, char* buffer, size_t size) {
  const int received = recv(Native(socket), buffer, static_cast<int>(size), 0);
  return received == SOCKET_ERROR ? -1 : static_cast<long>(received);
}

bool ShutdownSending(SocketHandle socket) { return shutdown(Native(socket), SD_SEND) == 0; }

}  // namespace sigspam

#endif  // _WIN32
