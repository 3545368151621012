/*
 * Keeps the server's records in the database behind one SqlConnection: Open connects and migrates,
 * and every query goes through Statement, which prepares each SQL text once and resets it before
 * reuse. Reads page through a table by ID with the methods ending in After. Every write runs in a
 * transaction begun by BeginWrite, which bumps the generation counter, and WriteTransaction rolls
 * it back unless it commits. The counters table keeps the highest issued ID for definitions and
 * blocked IPs and the last removal position for each kind; removal records list the removed IDs as
 * '|'-separated text.
 */
#include "server/db/store.h"

#include <charconv>
#include <ctime>
#include <set>

#include "server/db/key_hashing.h"
#include "server/db/migrations.h"
#include "server/records/reply_text.h"
#include "storage/key_encoding.h"

namespace sigspam::server {
namespace {

// Rolls back unless Commit() succeeded.
class WriteTransaction {
 public:
  explicit WriteTransaction(SqlConnection* db) : db_(db) {}
  ~WriteTransaction() {
    if (open_) db_->Rollback();
  }
  // Marks the transaction as begun; before this call the destructor issues no rollback, since a
  // failed begin has nothing to undo.
  void Opened() { open_ = true; }
  // A failed commit keeps open_ true, so the destructor still rolls back.
  Status Commit() {
    Status s = db_->Commit();
    if (s.ok()) open_ = false;
    return s;
  }

 private:
  SqlConnection* db_;
  bool open_ = false;
};

// Reads '|'-separated decimal IDs, so "3|7|12" gives {3, 7, 12}; parsing stops at the first text
// that is not a number, so "3|x|5" gives {3}, and empty text gives an empty list.
std::vector<int32_t> ParseIdList(const std::string& text) {
  std::vector<int32_t> ids;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    int32_t id = 0;
    auto [next, ec] = std::from_chars(p, end, id);
    if (ec == std::errc()) ids.push_back(id);
    p = next;
    while (p < end && *p == '|') ++p;
    if (ec != std::errc()) break;
  }
  return ids;
}

// Joins ids[begin, end) with '|', the form ParseIdList reads back: {3, 7, 12} with begin 0 and end
// 2 gives "3|7".
std::string JoinIds(const std::vector<int32_t>& ids, size_t begin, size_t end) {
  std::string text;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) text.push_back('|');
    text += std::to_string(ids[i]);
  }
  return text;
}

// Today's date in UTC as YYYY-MM-DD; the ten characters and the terminating NUL fit the 16-byte
// buffer, and gmtime_r keeps no shared state.
std::string TodayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

}  // namespace

Status Store::Open(const std::string& location, const ConnectionOptions& options,
                   std::unique_ptr<Store>* store) {
  std::unique_ptr<SqlConnection> connection;
  Status s = OpenDatabase(location, &connection, options);
  if (!s.ok()) return s;
  // Migration runs before a Store exists, so every Store works on the newest schema.
  s = Migrate(connection.get());
  if (!s.ok()) return s;
  *store = std::make_unique<Store>(std::move(connection));
  return Status::Ok();
}

Store::Store(std::unique_ptr<SqlConnection> connection) : db_(std::move(connection)) {}

// Statements go before the connection they belong to.
Store::~Store() { statements_.clear(); }

// Statements stay cached in statements_ under sql for the Store's lifetime; the Reset here clears
// whatever an earlier caller left bound or half-stepped. Since one object serves each SQL text, a
// caller must finish with it before asking for the same SQL again.
Status Store::Statement(const char* sql, SqlStatement** statement) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    std::unique_ptr<SqlStatement> prepared;
    Status s = db_->Prepare(sql, &prepared);
    if (!s.ok()) return s;
    it = statements_.emplace(sql, std::move(prepared)).first;
  }
  it->second->Reset();
  *statement = it->second.get();
  return Status::Ok();
}

// Reads one named row of the counters table; a missing row is an error, not zero.
Status Store::ReadCounter(const char* name, int64_t* value) {
  SqlStatement* query = nullptr;
  Status s = Statement("SELECT value FROM counters WHERE name = $1", &query);
  if (!s.ok()) return s;
  query->BindText(1, name);
  bool row = false;
  s = query->Step(&row);
  if (!s.ok()) return s;
  if (!row) return Status::Error(std::string("database: counter ") + name + " is missing");
  *value = query->ColumnInt(0);
  query->Reset();
  return Status::Ok();
}

Status Store::WriteCounter(const char* name, int64_t value) {
  SqlStatement* update = nullptr;
  Status s = Statement("UPDATE counters SET value = $2 WHERE name = $1", &update);
  if (!s.ok()) return s;
  update->BindText(1, name);
  update->BindInt(2, value);
  return update->Run();
}

// Every write starts by advancing the generation: under PostgreSQL the row
// lock this takes is what serialises writers.
Status Store::BeginWrite() {
  Status s = db_->BeginWrite();
  if (!s.ok()) return s;
  SqlStatement* bump = nullptr;
  s = Statement("UPDATE counters SET value = value + 1 WHERE name = 'generation'", &bump);
  if (s.ok()) s = bump->Run();
  // The rollback happens here because callers mark their WriteTransaction open only after this
  // returns Ok.
  if (!s.ok()) db_->Rollback();
  return s;
}

Status Store::Generation(int64_t* generation) { return ReadCounter("generation", generation); }

Status Store::NewestDefinitionDate(std::string* dateText) {
  dateText->clear();
  SqlStatement* query = nullptr;
  // Takes the date of the definition with the highest ID; an empty table leaves dateText empty.
  Status s = Statement("SELECT date_text FROM definitions ORDER BY id DESC LIMIT 1", &query);
  if (!s.ok()) return s;
  bool row = false;
  s = query->Step(&row);
  if (s.ok() && row) *dateText = query->ColumnBytes(0);
  query->Reset();
  return s;
}

// Returns at most limit definitions with IDs above after, in ID order; to page, pass the last ID
// returned as the next after, starting from 0.
Status Store::DefinitionsAfter(int32_t after, int limit, std::vector<DefinitionRow>* rows) {
  rows->clear();
  SqlStatement* query = nullptr;
  Status s = Statement(
      "SELECT id, signature, attribute1, attribute2, attribute3, attribute4, date_text "
      "FROM definitions WHERE id > $1 ORDER BY id LIMIT $2",
      &query);
  if (!s.ok()) return s;
  query->BindInt(1, after);
  query->BindInt(2, limit);
  bool row = false;
  // The loop ends on an error or when rows run out; s then holds the error or Ok, and rows keeps
  // what was read before an error.
  while ((s = query->Step(&row)).ok() && row) {
    DefinitionRow& out = rows->emplace_back();
    out.id = static_cast<int32_t>(query->ColumnInt(0));
    out.signature = query->ColumnBytes(1);
    for (int i = 0; i < 4; ++i) out.attributes[i] = static_cast<int32_t>(query->ColumnInt(2 + i));
    out.dateText = query->ColumnBytes(6);
  }
  query->Reset();
  return s;
}

Status Store::BlockedIpsAfter(int32_t after, int limit, std::vector<BlockedIpRow>* rows) {
  rows->clear();
  SqlStatement* query = nullptr;
  Status s = Statement(
      "SELECT id, address, date_text FROM blocked_ips WHERE id > $1 ORDER BY id LIMIT $2", &query);
  if (!s.ok()) return s;
  query->BindInt(1, after);
  query->BindInt(2, limit);
  bool row = false;
  while ((s = query->Step(&row)).ok() && row) {
    BlockedIpRow& out = rows->emplace_back();
    out.id = static_cast<int32_t>(query->ColumnInt(0));
    out.address = query->ColumnBytes(1);
    out.dateText = query->ColumnBytes(2);
  }
  query->Reset();
  return s;
}

// Shared by both removal tables: sql must select removal_id and record_ids, with $1 as the lower
// bound and $2 as the limit.
Status Store::RemovalsAfter(const char* sql, int32_t after, int limit,
                            std::vector<RemovalRow>* rows) {
  rows->clear();
  SqlStatement* query = nullptr;
  Status s = Statement(sql, &query);
  if (!s.ok()) return s;
  query->BindInt(1, after);
  query->BindInt(2, limit);
  bool row = false;
  while ((s = query->Step(&row)).ok() && row) {
    RemovalRow& out = rows->emplace_back();
    out.removalId = static_cast<int32_t>(query->ColumnInt(0));
    out.ids = ParseIdList(query->ColumnBytes(1));
  }
  query->Reset();
  return s;
}

Status Store::DefinitionRemovalsAfter(int32_t after, int limit, std::vector<RemovalRow>* rows) {
  return RemovalsAfter(
      "SELECT removal_id, record_ids FROM definition_removals WHERE removal_id > $1 ORDER BY "
      "removal_id LIMIT $2",
      after, limit, rows);
}

Status Store::IpRemovalsAfter(int32_t after, int limit, std::vector<RemovalRow>* rows) {
  return RemovalsAfter(
      "SELECT removal_id, record_ids FROM ip_removals WHERE removal_id > $1 ORDER BY removal_id "
      "LIMIT $2",
      after, limit, rows);
}

Status Store::Omissions(std::vector<OmissionRow>* rows) {
  rows->clear();
  SqlStatement* query = nullptr;
  // Ordering by position returns omissions in the order ReplaceOmissions was given them.
  Status s = Statement(
      "SELECT id, first_text, number, second_text, third_text, omitted_text, fifth_text "
      "FROM omissions ORDER BY position",
      &query);
  if (!s.ok()) return s;
  bool row = false;
  while ((s = query->Step(&row)).ok() && row) {
    OmissionRow& out = rows->emplace_back();
    out.id = static_cast<int32_t>(query->ColumnInt(0));
    out.firstText = query->ColumnBytes(1);
    out.number = static_cast<int32_t>(query->ColumnInt(2));
    out.secondText = query->ColumnBytes(3);
    out.thirdText = query->ColumnBytes(4);
    out.omittedText = query->ColumnBytes(5);
    out.fifthText = query->ColumnBytes(6);
  }
  query->Reset();
  return s;
}

// Copies only the four named counters; others such as generation are skipped, and a field whose
// counter row is absent keeps its earlier value.
Status Store::Ranges(IdRanges* ranges) {
  SqlStatement* query = nullptr;
  Status s = Statement("SELECT name, value FROM counters", &query);
  if (!s.ok()) return s;
  bool row = false;
  while ((s = query->Step(&row)).ok() && row) {
    // Counter names are text columns read through ColumnBytes, which gives their bytes.
    const std::string name = query->ColumnBytes(0);
    const auto value = static_cast<int32_t>(query->ColumnInt(1));
    if (name == "definition_id") ranges->definitionMax = value;
    if (name == "definition_removal") ranges->definitionRemovalPosition = value;
    if (name == "ip_id") ranges->ipMax = value;
    if (name == "ip_removal") ranges->ipRemovalPosition = value;
  }
  query->Reset();
  return s;
}

Status Store::KeyHashes(std::vector<StoredKeyHash>* keys) {
  keys->clear();
  SqlStatement* query = nullptr;
  // Keys stored before each key had its own salt use the shared one.
  Status s = Statement(
      "SELECT k.name, COALESCE(k.salt, s.value), k.key_hash FROM service_keys k "
      "LEFT JOIN settings s ON s.name = 'key_salt' ORDER BY k.name",
      &query);
  if (!s.ok()) return s;
  bool row = false;
  while ((s = query->Step(&row)).ok() && row) {
    keys->push_back({query->ColumnBytes(0), query->ColumnBytes(1), query->ColumnBytes(2)});
    // An empty salt, as from a null own salt with no shared key_salt setting, is an error; keys
    // then holds the entries read so far, with the faulty one last.
    if (keys->back().salt.empty()) {
      query->Reset();
      return Status::Error("database: the key salt of " + keys->back().name + " is missing");
    }
  }
  query->Reset();
  return s;
}

Status Store::ListKeys(std::vector<KeyInfo>* keys) {
  keys->clear();
  SqlStatement* query = nullptr;
  Status s = Statement("SELECT name, added_on FROM service_keys ORDER BY name", &query);
  if (!s.ok()) return s;
  bool row = false;
  while ((s = query->Step(&row)).ok() && row)
    keys->push_back({query->ColumnBytes(0), query->ColumnBytes(1)});
  query->Reset();
  return s;
}

Status Store::FindBlockedIpByAddress(const std::string& address, int32_t* id) {
  *id = 0;
  SqlStatement* query = nullptr;
  Status s = Statement("SELECT id FROM blocked_ips WHERE address = $1", &query);
  if (!s.ok()) return s;
  query->BindText(1, address);
  bool row = false;
  s = query->Step(&row);
  if (s.ok() && row) *id = static_cast<int32_t>(query->ColumnInt(0));
  query->Reset();
  return s;
}

Status Store::Count(const char* sql, int64_t* count) {
  SqlStatement* query = nullptr;
  Status s = Statement(sql, &query);
  if (!s.ok()) return s;
  bool row = false;
  s = query->Step(&row);
  *count = (s.ok() && row) ? query->ColumnInt(0) : 0;
  query->Reset();
  return s;
}

Status Store::Stats(StoreStats* stats) {
  // All counts are read in one read transaction, so they come from one consistent state of the
  // database.
  Status s = db_->BeginRead();
  if (!s.ok()) return s;
  const std::pair<const char*, int64_t*> counts[] = {
      {"SELECT COUNT(*) FROM definitions", &stats->definitions},
      {"SELECT COUNT(*) FROM blocked_ips", &stats->blockedIps},
      {"SELECT COUNT(*) FROM definition_removals", &stats->definitionRemovals},
      {"SELECT COUNT(*) FROM ip_removals", &stats->ipRemovals},
      {"SELECT COUNT(*) FROM omissions", &stats->omissions},
      {"SELECT COUNT(*) FROM service_keys", &stats->keys},
  };
  for (const auto& [sql, target] : counts) {
    if (s.ok()) s = Count(sql, target);
  }
  // Generation, ranges and schema version are read in the same snapshot as the counts.
  if (s.ok()) s = Generation(&stats->generation);
  if (s.ok()) s = Ranges(&stats->ranges);
  if (s.ok()) s = SchemaVersion(db_.get(), &stats->schemaVersion);
  if (!s.ok()) {
    db_->Rollback();
    return s;
  }
  return db_->Commit();
}

// Works in two passes inside one write transaction: the first checks caller-given IDs against the
// definition_id counter and finds the highest, the second inserts, giving rows with ID 0 the next
// IDs above that highest and writing them back into rows. With the counter at 100 and IDs {0, 105,
// 0}, the rows get 106, 105 and 107 and the counter becomes 107.
Status Store::AddDefinitions(std::vector<DefinitionRow>* rows) {
  WriteTransaction transaction(db_.get());
  Status s = BeginWrite();
  if (!s.ok()) return s;
  transaction.Opened();
  int64_t issued = 0;
  s = ReadCounter("definition_id", &issued);
  if (!s.ok()) return s;
  SqlStatement* exists = nullptr;
  int64_t highest = issued;
  for (size_t i = 0; i < rows->size(); ++i) {
    const int32_t id = (*rows)[i].id;
    if (id == 0) continue;
    // An ID at or below the counter is refused either way; the lookup only chooses the message,
    // between an ID in use and a gap below the counter.
    if (id <= issued) {
      s = Statement("SELECT 1 FROM definitions WHERE id = $1", &exists);
      if (!s.ok()) return s;
      exists->BindInt(1, id);
      bool row = false;
      s = exists->Step(&row);
      exists->Reset();
      if (!s.ok()) return s;
      if (row)
        return Status::Error("record ID " + std::to_string(id) + " is already used",
                             static_cast<int>(i));
      return Status::Error(
          "record ID " + std::to_string(id) + " is not above the highest ID issued so far (" +
              std::to_string(issued) + "); engines that are up to date would never fetch it",
          static_cast<int>(i));
    }
    highest = std::max<int64_t>(highest, id);
  }
  SqlStatement* insert = nullptr;
  s = Statement(
      "INSERT INTO definitions (id, signature, attribute1, attribute2, attribute3, attribute4, "
      "date_text) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7)",
      &insert);
  if (!s.ok()) return s;
  for (size_t i = 0; i < rows->size(); ++i) {
    DefinitionRow& row = (*rows)[i];
    if (row.id == 0) {
      // Stopping at INT32_MAX keeps ++highest within int32_t.
      if (highest >= INT32_MAX)
        return Status::Error("no definition IDs are left", static_cast<int>(i));
      row.id = static_cast<int32_t>(++highest);
    }
    // Resetting before each row clears the previous row's bound values.
    insert->Reset();
    insert->BindInt(1, row.id);
    insert->BindBytes(2, row.signature);
    for (int a = 0; a < 4; ++a) insert->BindInt(3 + a, row.attributes[a]);
    insert->BindText(7, row.dateText);
    s = insert->Run();
    if (!s.ok()) return Status::Error(s.message(), static_cast<int>(i));
  }
  // The counter moves to the highest ID used, whether given or assigned.
  s = WriteCounter("definition_id", highest);
  if (!s.ok()) return s;
  return transaction.Commit();
}

// Follows AddDefinitions, with two differences: each address already in blocked_ips is refused,
// and any given ID at or below the ip_id counter is refused without looking it up.
Status Store::AddBlockedIps(std::vector<BlockedIpRow>* rows) {
  WriteTransaction transaction(db_.get());
  Status s = BeginWrite();
  if (!s.ok()) return s;
  transaction.Opened();
  int64_t issued = 0;
  s = ReadCounter("ip_id", &issued);
  if (!s.ok()) return s;
  int64_t highest = issued;
  for (size_t i = 0; i < rows->size(); ++i) {
    const BlockedIpRow& row = (*rows)[i];
    int32_t listed = 0;
    s = FindBlockedIpByAddress(row.address, &listed);
    if (!s.ok()) return s;
    if (listed != 0) {
      return Status::Error("address " + row.address + " is already listed (record ID " +
                               std::to_string(listed) + ")",
                           static_cast<int>(i));
    }
    if (row.id == 0) continue;
    if (row.id <= issued) {
      return Status::Error(
          "record ID " + std::to_string(row.id) + " is not above the highest ID issued so far (" +
              std::to_string(issued) + "); it is used already or engines would never fetch it",
          static_cast<int>(i));
    }
    highest = std::max<int64_t>(highest, row.id);
  }
  SqlStatement* insert = nullptr;
  s = Statement("INSERT INTO blocked_ips (id, address, date_text) VALUES ($1, $2, $3)", &insert);
  if (!s.ok()) return s;
  for (size_t i = 0; i < rows->size(); ++i) {
    BlockedIpRow& row = (*rows)[i];
    if (row.id == 0) {
      if (highest >= INT32_MAX)
        return Status::Error("no blocked-IP IDs are left", static_cast<int>(i));
      row.id = static_cast<int32_t>(++highest);
    }
    insert->Reset();
    insert->BindInt(1, row.id);
    insert->BindText(2, row.address);
    insert->BindText(3, row.dateText);
    s = insert->Run();
    if (!s.ok()) return Status::Error(s.message(), static_cast<int>(i));
  }
  s = WriteCounter("ip_id", highest);
  if (!s.ok()) return s;
  return transaction.Commit();
}

// Checks the ID list, then in one write transaction deletes each record, failing the whole removal
// on the first ID that has no record, and appends removal records after the counter's position.
// With k = kMaxIdsPerRemovalRecord, 2k + 1 IDs at position 40 give records 41, 42 and 43, the last
// holding one ID, and summary reports 41 to 43.
Status Store::Remove(const char* existsSql, const char* deleteSql, const char* insertRemovalSql,
                     const char* counterName, const char* what, const std::vector<int32_t>& ids,
                     RemovalSummary* summary) {
  if (ids.empty()) return Status::Error("no record IDs given");
  // Duplicates are refused before any transaction starts.
  std::set<int32_t> seen;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!seen.insert(ids[i]).second) {
      return Status::Error("record ID " + std::to_string(ids[i]) + " is given twice",
                           static_cast<int>(i));
    }
  }
  WriteTransaction transaction(db_.get());
  Status s = BeginWrite();
  if (!s.ok()) return s;
  transaction.Opened();
  SqlStatement* statement = nullptr;
  for (size_t i = 0; i < ids.size(); ++i) {
    s = Statement(existsSql, &statement);
    if (!s.ok()) return s;
    statement->BindInt(1, ids[i]);
    bool row = false;
    s = statement->Step(&row);
    statement->Reset();
    if (!s.ok()) return s;
    if (!row)
      return Status::Error(std::string("no ") + what + " with ID " + std::to_string(ids[i]),
                           static_cast<int>(i));
    s = Statement(deleteSql, &statement);
    if (!s.ok()) return s;
    statement->BindInt(1, ids[i]);
    s = statement->Run();
    if (!s.ok()) return s;
  }
  int64_t position = 0;
  s = ReadCounter(counterName, &position);
  if (!s.ok()) return s;
  summary->firstRemovalId = static_cast<int32_t>(position + 1);
  for (size_t begin = 0; begin < ids.size(); begin += kMaxIdsPerRemovalRecord) {
    const size_t end = std::min(ids.size(), begin + kMaxIdsPerRemovalRecord);
    // Same bound as for record IDs: positions must fit int32_t.
    if (position >= INT32_MAX) return Status::Error("no removal IDs are left");
    ++position;
    s = Statement(insertRemovalSql, &statement);
    if (!s.ok()) return s;
    statement->BindInt(1, position);
    statement->BindText(2, JoinIds(ids, begin, end));
    s = statement->Run();
    if (!s.ok()) return s;
  }
  summary->lastRemovalId = static_cast<int32_t>(position);
  // The counter ends at the last record written, which the next removal continues from.
  s = WriteCounter(counterName, position);
  if (!s.ok()) return s;
  return transaction.Commit();
}

Status Store::RemoveDefinitions(const std::vector<int32_t>& ids, RemovalSummary* summary) {
  return Remove("SELECT 1 FROM definitions WHERE id = $1", "DELETE FROM definitions WHERE id = $1",
                "INSERT INTO definition_removals (removal_id, record_ids) VALUES ($1, $2)",
                "definition_removal", "definition", ids, summary);
}

Status Store::RemoveBlockedIps(const std::vector<int32_t>& ids, RemovalSummary* summary) {
  return Remove("SELECT 1 FROM blocked_ips WHERE id = $1", "DELETE FROM blocked_ips WHERE id = $1",
                "INSERT INTO ip_removals (removal_id, record_ids) VALUES ($1, $2)", "ip_removal",
                "blocked IP", ids, summary);
}

// Replaces the whole omissions table in one write transaction, so a reader of any committed state
// sees the old list or the new one.
Status Store::ReplaceOmissions(const std::vector<OmissionRow>& rows) {
  WriteTransaction transaction(db_.get());
  Status s = BeginWrite();
  if (!s.ok()) return s;
  transaction.Opened();
  SqlStatement* statement = nullptr;
  s = Statement("DELETE FROM omissions", &statement);
  // Old rows are deleted first, so positions start again from 1.
  if (s.ok()) s = statement->Run();
  if (!s.ok()) return s;
  s = Statement(
      "INSERT INTO omissions (position, id, first_text, number, second_text, third_text, "
      "omitted_text, fifth_text) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
      &statement);
  if (!s.ok()) return s;
  for (size_t i = 0; i < rows.size(); ++i) {
    const OmissionRow& row = rows[i];
    statement->Reset();
    // Positions run 1, 2, 3 and on in the order of rows, which Omissions reads back.
    statement->BindInt(1, static_cast<int64_t>(i) + 1);
    statement->BindInt(2, row.id);
    statement->BindBytes(3, row.firstText);
    statement->BindInt(4, row.number);
    statement->BindBytes(5, row.secondText);
    statement->BindBytes(6, row.thirdText);
    statement->BindBytes(7, row.omittedText);
    statement->BindBytes(8, row.fifthText);
    s = statement->Run();
    if (!s.ok()) return Status::Error(s.message(), static_cast<int>(i));
  }
  return transaction.Commit();
}

// The key is encoded before the transaction; an encoding failure writes nothing.
Status Store::AddKey(const std::string& name, const std::string& key) {
  std::string protectedKey;
  if (!EncodeKeyForUrl(key, &protectedKey))
    return Status::Error("the service key cannot be encoded");
  WriteTransaction transaction(db_.get());
  Status s = BeginWrite();
  if (!s.ok()) return s;
  transaction.Opened();
  // Each key has its own salt, so finding the same key under another name
  // means hashing it with each stored key's salt.
  std::vector<StoredKeyHash> stored;
  s = KeyHashes(&stored);
  if (!s.ok()) return s;
  for (const StoredKeyHash& key : stored) {
    // Name clashes and key clashes are both checked in one pass over every stored key.
    if (key.name == name) return Status::Error("a key named " + name + " exists already");
    if (HashProtectedKey(key.salt, protectedKey) == key.hash)
      return Status::Error("this key is registered already, as " + key.name);
  }
  std::string salt;
  if (!NewKeySalt(&salt)) return Status::Error("cannot read random bytes for the key's salt");
  SqlStatement* statement = nullptr;
  s = Statement("INSERT INTO service_keys (name, key_hash, added_on, salt) VALUES ($1, $2, $3, $4)",
                &statement);
  if (!s.ok()) return s;
  statement->BindText(1, name);
  // The new key gets a fresh salt; the stored hash is computed with it, and both go into the row.
  statement->BindText(2, HashProtectedKey(salt, protectedKey));
  statement->BindText(3, TodayUtc());
  statement->BindText(4, salt);
  s = statement->Run();
  if (!s.ok()) return s;
  return transaction.Commit();
}

Status Store::RemoveKey(const std::string& name) {
  WriteTransaction transaction(db_.get());
  Status s = BeginWrite();
  if (!s.ok()) return s;
  transaction.Opened();
  SqlStatement* statement = nullptr;
  // RETURNING yields a row only when a key was deleted, so row tells whether the name existed; a
  // missing name rolls back through the destructor.
  s = Statement("DELETE FROM service_keys WHERE name = $1 RETURNING name", &statement);
  if (!s.ok()) return s;
  statement->BindText(1, name);
  bool row = false;
  s = statement->Step(&row);
  statement->Reset();
  if (!s.ok()) return s;
  if (!row) return Status::Error("no key named " + name);
  return transaction.Commit();
}

}  // namespace sigspam::server
