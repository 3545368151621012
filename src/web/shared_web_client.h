// The engine's one WebClient, shared by every update worker and by the
// host's proxy setting.
//
// Ownership: created on first use (in practice while the library loads or
// at the first export that needs it) and destroyed by Terminate; after
// that SharedWebClient() returns null and every web query fails.
//
// Threading: the pointer is set and cleared on the host's thread; queries
// use the client under the web-query lock (web_query.h).
#ifndef SIGSPAM_WEB_SHARED_WEB_CLIENT_H_
#define SIGSPAM_WEB_SHARED_WEB_CLIENT_H_

#include "web/web_client.h"

namespace sigspam {

// The client, or null when it could not be created or has been destroyed.
WebClient* SharedWebClient();

// Terminate's last step: destroys the client and leaves null behind.
void DestroySharedWebClient();

}  // namespace sigspam

#endif  // SIGSPAM_WEB_SHARED_WEB_CLIENT_H_
