// The record-ID range queries run before the two download workers start:
// they ask the service for the highest record ID and the removal position
// of definitions and of blocked IPs, and store them in the engine's ID
// ranges (under the ID-range lock).
//
// Host thread only (they run inside the worker start).
#ifndef SIGSPAM_UPDATE_ID_RANGE_QUERIES_H_
#define SIGSPAM_UPDATE_ID_RANGE_QUERIES_H_

#include <cstdint>

namespace sigspam {

// Queries the definition range URL. Returns 1 when both values are
// non-zero, 0 when either is 0 (both are stored anyway) or the query
// failed ("GetDefMaxIDsFromWeb: Couldn't connect to the web"). A reply of
// at most 3 characters is a status from the service, not a range: its
// decimal value is returned, nothing is stored, and the last-error text
// reads "GetDefMaxIDsFromWeb: Possibly invalid key". A reply holding one
// number only stores it as the maximum and 0 as the minimum.
int32_t GetDefMaxIDsFromWeb();

// The same for blocked IPs: maxIpId and minIpId, messages starting with
// "GetIPMaxIDsFromWeb:".
int32_t GetIPMaxIDsFromWeb();

}  // namespace sigspam

#endif  // SIGSPAM_UPDATE_ID_RANGE_QUERIES_H_
