// TCP client sockets for the web client: open, connect, send, receive and
// close, with every wait bounded by a time-out and cut short by a
// StopSignal. Each call works on one socket that the caller owns; any
// thread may call.
#ifndef SIGSPAM_PLATFORM_SOCKET_IO_H_
#define SIGSPAM_PLATFORM_SOCKET_IO_H_

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif

#include <cstddef>
#include <cstdint>

#include "platform/ipv4_address.h"
#include "platform/stop_signal.h"

namespace sigspam {

// A socket as the platform names it; kNoSocket when there is none.
using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A new blocking IPv4 stream socket, or kNoSocket.
SocketHandle OpenTcpSocket();

// Closes the socket; false when the platform reports an error.
bool CloseSocket(SocketHandle socket);

// How a wait ended: kReady (connected, or something to read: data, the
// end of the stream or an error that the read will report), kTimedOut,
// kStopped (the stop signal was raised), or kError (the connection failed
// or was refused, or the wait itself failed).
enum class WaitResult { kReady, kTimedOut, kStopped, kError };

// Connects `socket` to `address`, waiting at most `timeoutMs`. The socket
// is blocking again afterwards.
WaitResult ConnectWithin(SocketHandle socket, const sockaddr_in& address, int timeoutMs,
                         const StopSignal& stop);

// Waits until `socket` has something to read, at most `timeoutMs`.
// Interrupted waits resume with the time that is left.
WaitResult WaitReadable(SocketHandle socket, int timeoutMs, const StopSignal& stop);

// Sends all `size` bytes, resuming after partial sends and interruptions.
// A peer that has gone fails the call; it never raises SIGPIPE.
bool SendAll(SocketHandle socket, const char* data, size_t size);

// One receive into `buffer`: the number of bytes read, 0 when the peer
// closed, -1 on an error. Blocks when nothing is there: call after
// WaitReadable.
long ReceiveSome(SocketHandle socket, char* buffer, size_t size);

// Shuts down the sending direction; false on an error.
bool ShutdownSending(SocketHandle socket);

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_SOCKET_IO_H_
