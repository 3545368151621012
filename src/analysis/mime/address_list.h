// Address lists of the To, Cc, Bcc and From headers (RFC 5322 with the
// liberties real mail takes): the addr-spec of every mailbox, group
// members in place of their group, display names and comments dropped.
//
// Thread-safety: pure function.
#ifndef SIGSPAM_ANALYSIS_MIME_ADDRESS_LIST_H_
#define SIGSPAM_ANALYSIS_MIME_ADDRESS_LIST_H_

#include <string>
#include <string_view>
#include <vector>

namespace sigspam {

// Appends the addresses of a raw (possibly folded) header value to *out,
// while *out holds fewer than `limit` entries. An address without a domain
// is its local part alone. An address with 8-bit bytes that are not UTF-8
// is dropped, so every address is ASCII or UTF-8 and no longer than its
// bytes in the value.
void ParseAddressList(std::string_view value, std::vector<std::string>* out, size_t limit);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_ADDRESS_LIST_H_
