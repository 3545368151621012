// QueryWeb: the one call through which the update service talks to the web
// service. A complete query URL goes in; the reply body, Base64-decoded and
// deciphered, comes out.
//
// Threading: any thread may call. The whole call (connection, transfer,
// decoding) holds the web-query lock, so queries run one at a time.
#ifndef SIGSPAM_WEB_WEB_QUERY_H_
#define SIGSPAM_WEB_WEB_QUERY_H_

#include <cstddef>
#include <string>

namespace sigspam {

// Longest reply body that is decoded at all.
inline constexpr size_t kMaxQueryBodyLength = 1999998;

// 1 with the decoded text in *text (cut at its first NUL byte); 0 on
// failure, when *text is empty or holds the undecoded body. On a failure of
// the HTTP client it prints the client's error text to standard output,
// followed, while no query has succeeded yet, by a hint to check the
// connection or set a proxy. These lines do not depend on the debug level.
int QueryWeb(const char* url, std::string* text);

// Number of queries that returned decoded text since the process started.
int SuccessfulQueries();

}  // namespace sigspam

#endif  // SIGSPAM_WEB_WEB_QUERY_H_
