// The writers of the two cache files: "cache1.bin" from the definition
// store and "cache2.bin" from the blocked IP list. Each composes the
// removal position header and one record per entry in the service's reply
// grammar, then compresses, enciphers and writes it (storage/cache_file.h).
//
// Called on the download workers' threads. Each reads the removal position
// under the ID-range lock and releases it before it walks its database
// under that database's lock; compression and the write run after that
// lock is released.
#ifndef SIGSPAM_UPDATE_CACHE_WRITERS_H_
#define SIGSPAM_UPDATE_CACHE_WRITERS_H_

#include <string>

namespace sigspam {

inline constexpr char kDefinitionCacheFileName[] = "cache1.bin";
inline constexpr char kBlockedIpCacheFileName[] = "cache2.bin";

// 1 when the file was written. 0 when the store is empty (an existing
// file stays as it is), the text exceeds the buffer limit, or compressing
// or writing failed (the reason in the storage error text).
int RenewDefinitionCacheFile(const std::string& path);
int RenewBlockedIPCacheFile(const std::string& path);

}  // namespace sigspam

#endif  // SIGSPAM_UPDATE_CACHE_WRITERS_H_
