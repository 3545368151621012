// The blocked IP list: IPv4 addresses of senders listed as spam sources.
#ifndef SIGSPAM_IPLIST_BLOCKED_IP_LIST_H_
#define SIGSPAM_IPLIST_BLOCKED_IP_LIST_H_

namespace sigspam {

// 1 blocked, 0 not blocked, -1 not an IPv4 address.
int IsSpamByIP(const char* address);

// 1 if a relay address of the message's Received lines is blocked.
int IsSpamByMimeIP(const char* mimeMessage);

// Number of blocked addresses; read without a lock.
int GetIPCount();

}  // namespace sigspam

#endif  // SIGSPAM_IPLIST_BLOCKED_IP_LIST_H_
