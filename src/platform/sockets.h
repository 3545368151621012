// Start-up of the socket library. POSIX sockets need none; the call exists
// so that the web client's initialisation reads the same everywhere.
#ifndef SIGSPAM_PLATFORM_SOCKETS_H_
#define SIGSPAM_PLATFORM_SOCKETS_H_

namespace sigspam {

// Returns 0 when sockets are ready to use, else a platform error code.
int StartSocketLibrary();

}  // namespace sigspam

#endif  // SIGSPAM_PLATFORM_SOCKETS_H_
