#include "iplist/blocked_ip_list.h"

namespace sigspam {

// Placeholders until the list exists: it is always empty.
int IsSpamByIP(const char* /*address*/) { return 0; }
int IsSpamByMimeIP(const char* /*mimeMessage*/) { return 0; }
int GetIPCount() { return 0; }

}  // namespace sigspam
