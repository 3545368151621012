// How the server recognises service keys without keeping them.
//
// Engines send the protected form of their key (EncodeKeyForUrl: the fixed
// public cipher, then hexadecimal), from which the key itself follows at
// once; so neither the key nor its protected form is stored. The store
// keeps a salted SHA-256 of the protected form instead, and the server
// hashes each query's p0 the same way and looks the hash up.
#ifndef SIGSPAM_SERVER_DB_KEY_HASHING_H_
#define SIGSPAM_SERVER_DB_KEY_HASHING_H_

#include <string>
#include <string_view>

namespace sigspam::server {

// Lower-case hexadecimal SHA-256 of salt, ":" and the protected key.
std::string HashProtectedKey(std::string_view salt, std::string_view protectedKey);

// A fresh random salt of 32 hexadecimal characters; false when the
// system's random source fails.
bool NewKeySalt(std::string* salt);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_DB_KEY_HASHING_H_
