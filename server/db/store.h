// The server's data: definitions, blocked IPs, the removal records of
// both, the omission list, the service keys and the counters that number
// them, in SQLite or PostgreSQL (see sql_connection.h).
//
// Every write is one transaction that also advances the "generation"
// counter, so that running servers see that the data changed. Writers are
// serialised, which keeps record IDs in commit order: an engine that has
// paged past ID n never misses a record with a lower ID committed later.
// Writes are all or nothing: on any error nothing of the call is stored.
//
// A Store owns one connection and is used by one thread at a time.
#ifndef SIGSPAM_SERVER_DB_STORE_H_
#define SIGSPAM_SERVER_DB_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/base/status.h"
#include "server/db/sql_connection.h"
#include "server/records/records.h"

namespace sigspam::server {

// One stored service key: its salt and the salted hash of its protected
// form (see key_hashing.h).
struct StoredKeyHash {
  std::string name;
  std::string salt;
  std::string hash;
};

struct KeyInfo {
  std::string name;
  std::string addedOn;
};

struct StoreStats {
  int64_t definitions = 0;
  int64_t blockedIps = 0;
  int64_t definitionRemovals = 0;
  int64_t ipRemovals = 0;
  int64_t omissions = 0;
  int64_t keys = 0;
  int64_t generation = 0;
  int schemaVersion = 0;
  IdRanges ranges;
};

// Result of a removal: the removal records written.
struct RemovalSummary {
  int32_t firstRemovalId = 0;
  int32_t lastRemovalId = 0;
};

class Store {
 public:
  // Opens the database at `location` (see OpenDatabase) and brings its
  // schema up to date.
  static Status Open(const std::string& location, std::unique_ptr<Store>* store) {
    return Open(location, ConnectionOptions(), store);
  }
  static Status Open(const std::string& location, const ConnectionOptions& options,
                     std::unique_ptr<Store>* store);

  explicit Store(std::unique_ptr<SqlConnection> connection);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  SqlDialect dialect() const { return db_->dialect(); }

  // --- Reads ---------------------------------------------------------------

  // The change counter; it grows with every committed write.
  Status Generation(int64_t* generation);

  // Records with an ID above `after`, ascending, at most `limit`.
  Status DefinitionsAfter(int32_t after, int limit, std::vector<DefinitionRow>* rows);
  Status BlockedIpsAfter(int32_t after, int limit, std::vector<BlockedIpRow>* rows);
  // Removal records with a removal ID above `after`, ascending.
  Status DefinitionRemovalsAfter(int32_t after, int limit, std::vector<RemovalRow>* rows);
  Status IpRemovalsAfter(int32_t after, int limit, std::vector<RemovalRow>* rows);
  // The whole omission list, in order.
  Status Omissions(std::vector<OmissionRow>* rows);
  Status Ranges(IdRanges* ranges);
  // The date text of the definition with the highest ID, or "" when there
  // is none.
  Status NewestDefinitionDate(std::string* dateText);
  // The salt and hash of every service key.
  Status KeyHashes(std::vector<StoredKeyHash>* keys);
  Status ListKeys(std::vector<KeyInfo>* keys);
  Status FindBlockedIpByAddress(const std::string& address, int32_t* id);
  Status Stats(StoreStats* stats);

  // --- Writes --------------------------------------------------------------

  // Adds definitions. A row with ID 0 gets the next free ID (written back
  // into the row); a given ID must be above every ID issued so far, or
  // engines that are up to date would never fetch it. On error,
  // Status::item() is the index of the offending row.
  Status AddDefinitions(std::vector<DefinitionRow>* rows);
  // The same for blocked IPs; an address may be listed only once.
  Status AddBlockedIps(std::vector<BlockedIpRow>* rows);

  // Deletes the records with these IDs and writes removal records (at most
  // kMaxIdsPerRemovalRecord IDs each) so that engines delete them too. An
  // ID that is not stored is an error (item = its index).
  Status RemoveDefinitions(const std::vector<int32_t>& ids, RemovalSummary* summary);
  Status RemoveBlockedIps(const std::vector<int32_t>& ids, RemovalSummary* summary);

  // Replaces the whole omission list.
  Status ReplaceOmissions(const std::vector<OmissionRow>& rows);

  // Registers a service key under `name` (stored as its hash, under a
  // fresh random salt of its own) or removes the key of that name.
  Status AddKey(const std::string& name, const std::string& key);
  Status RemoveKey(const std::string& name);

 private:
  // Prepares `sql` once per connection.
  Status Statement(const char* sql, SqlStatement** statement);
  Status ReadCounter(const char* name, int64_t* value);
  Status WriteCounter(const char* name, int64_t value);
  Status BeginWrite();
  Status Count(const char* sql, int64_t* count);
  Status RemovalsAfter(const char* sql, int32_t after, int limit, std::vector<RemovalRow>* rows);
  Status Remove(const char* existsSql, const char* deleteSql, const char* insertRemovalSql,
                const char* counterName, const char* what, const std::vector<int32_t>& ids,
                RemovalSummary* summary);

  std::unique_ptr<SqlConnection> db_;
  std::map<std::string, std::unique_ptr<SqlStatement>> statements_;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_DB_STORE_H_
