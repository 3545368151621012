/*
 * The protocol between the engine and its definitions service, as the
 * engine, the definitions server and the scanner all rely on it: the seven
 * endpoints with their paths and queries, the age beyond which records are
 * dropped, and the matcher's tolerance, which the server must apply when it
 * checks a new definition the way the engine will match it. C++ only.
 */
#ifndef SIGSPAM_PROTOCOL_H_
#define SIGSPAM_PROTOCOL_H_

#include <cstdint>
#include <string_view>

namespace sigspam::protocol {

/* The endpoints, in the order of the engine's URL templates (which differs
 * from the SetURLs argument order in its last two places). */
enum Endpoint : int {
  kNewDefinitions = 0,
  kOmissions = 1,
  kRemovedDefinitions = 2,
  kNewBlockedIps = 3,
  kRemovedBlockedIps = 4,
  kDefinitionRange = 5,
  kBlockedIpRange = 6,
};
inline constexpr int kEndpointCount = 7;

/* Path and query of each endpoint, in Endpoint order: "%s" takes the
 * protected service key (p0); a query ending in "&p2=" pages by the record
 * ID appended to it. */
inline constexpr const char* kEndpointTemplates[kEndpointCount] = {
    "/nuq/QSB7P0B5715711H4458I24D9R77V619C.mtq?p0=%s&p2=",
    "/ecu/FSF9TALZ3R27A4A79916ZNU7X97H03K2.nca?p0=%s",
    "/cid/BHN8JTZA5024Z5I179523EL4S17G06Z4.jlx?p0=%s&p2=",
    "/ump/UCI6S7W4728624O4488F27U8K13U28W9.rcx?p0=%s&p2=",
    "/vvd/SFY4OCRA0921I6P744863MF2J20J83C7.cxc?p0=%s&p2=",
    "/uvj/CBG3NZOI475463H7949678H3M95U200J.hdk?p0=%s",
    "/zuj/rSl6RARM304044X1781858R7G80L835L.xzv?p0=%s",
};

/* The request path of an endpoint, without its query. */
constexpr std::string_view EndpointPath(Endpoint endpoint) {
  const std::string_view path = kEndpointTemplates[endpoint];
  return path.substr(0, path.find('?'));
}

/* Definitions and blocked addresses listed this many seconds ago (30
 * days), or earlier, are neither stored nor kept. */
inline constexpr int64_t kMaxRecordAgeSeconds = 2592000;

/* Each fragment of a definition may sit within this many times the square
 * root of its offset from where the definition expects it. */
inline constexpr int kMatchToleranceMultiplier = 5;

}  // namespace sigspam::protocol

#endif /* SIGSPAM_PROTOCOL_H_ */
