// The plain reply text of each endpoint, read from the store: one page of
// records above the query's record ID, the whole omission list, or the
// range pair. Pages hold at most `pageSize` records and never more than
// kMaxPlainReplyBytes of text (the engine's reply limit); the engine pages
// on from the last record it received either way.
#ifndef SIGSPAM_SERVER_SERVICE_PAGES_H_
#define SIGSPAM_SERVER_SERVICE_PAGES_H_

#include <cstdint>
#include <string>

#include "server/db/store.h"
#include "server/service/endpoints.h"

namespace sigspam::server {

// `after` is the query's p2 (ignored by the endpoints that do not page).
Status BuildReplyText(Store* store, Endpoint endpoint, int32_t after, int pageSize,
                      std::string* text);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_SERVICE_PAGES_H_
