#include "server/db/migrations.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "server/db/key_hashing.h"

namespace sigspam::server {
namespace {

// "{BYTES}" in a statement stands for the column type of byte strings.
struct Migration {
  int version;
  std::vector<const char*> statements;
  // Work that needs more than fixed SQL, run after the statements.
  std::function<Status(SqlConnection*)> finish;
};

std::string NowUtcText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Status StoreKeySalt(SqlConnection* db) {
  std::string salt;
  if (!NewKeySalt(&salt)) return Status::Error("cannot read random bytes for the key salt");
  std::unique_ptr<SqlStatement> insert;
  Status s = db->Prepare("INSERT INTO settings (name, value) VALUES ('key_salt', $1)", &insert);
  if (!s.ok()) return s;
  insert->BindText(1, salt);
  return insert->Run();
}

const std::vector<Migration>& Migrations() {
  static const std::vector<Migration> migrations = {
      {1,
       {
           // Counters: "generation" grows with every change (servers drop
           // their cached pages when it moves); the *_id counters hold the
           // highest record ID ever issued, the *_removal counters the
           // current removal position. Removal positions start at 1: a
           // range reply may never carry 0, and every removal record must
           // lie above the position a fresh engine was told.
           "CREATE TABLE counters (name TEXT PRIMARY KEY, value BIGINT NOT NULL)",
           "INSERT INTO counters (name, value) VALUES ('generation', 1), ('definition_id', 0), "
           "('definition_removal', 1), ('ip_id', 0), ('ip_removal', 1)",
           "CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
           "CREATE TABLE definitions (id INTEGER PRIMARY KEY, signature {BYTES} NOT NULL, "
           "attribute1 INTEGER NOT NULL, attribute2 INTEGER NOT NULL, attribute3 INTEGER NOT NULL, "
           "attribute4 INTEGER NOT NULL, date_text TEXT NOT NULL)",
           "CREATE TABLE blocked_ips (id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE, "
           "date_text TEXT NOT NULL)",
           "CREATE TABLE definition_removals (removal_id INTEGER PRIMARY KEY, record_ids TEXT NOT "
           "NULL)",
           "CREATE TABLE ip_removals (removal_id INTEGER PRIMARY KEY, record_ids TEXT NOT NULL)",
           "CREATE TABLE omissions (position INTEGER PRIMARY KEY, id INTEGER NOT NULL, "
           "first_text {BYTES} NOT NULL, number INTEGER NOT NULL, second_text {BYTES} NOT NULL, "
           "third_text {BYTES} NOT NULL, omitted_text {BYTES} NOT NULL, fifth_text {BYTES} NOT "
           "NULL)",
           "CREATE TABLE service_keys (name TEXT PRIMARY KEY, key_hash TEXT NOT NULL UNIQUE, "
           "added_on TEXT NOT NULL)",
       },
       StoreKeySalt},
      {2,
       {
           // Every key gets a salt of its own. Keys stored before keep NULL
           // here and the shared salt of settings.key_salt.
           "ALTER TABLE service_keys ADD COLUMN salt TEXT",
       },
       nullptr},
  };
  return migrations;
}

std::string ForDialect(const char* statement, SqlDialect dialect) {
  std::string text = statement;
  const std::string marker = "{BYTES}";
  const std::string type = dialect == SqlDialect::kPostgres ? "BYTEA" : "BLOB";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), type);
  }
  return text;
}

Status ReadVersion(SqlConnection* db, int* version) {
  std::unique_ptr<SqlStatement> query;
  Status s = db->Prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", &query);
  if (!s.ok()) return s;
  bool row = false;
  s = query->Step(&row);
  if (!s.ok()) return s;
  *version = row ? static_cast<int>(query->ColumnInt(0)) : 0;
  return Status::Ok();
}

Status MigrateInTransaction(SqlConnection* db) {
  if (db->dialect() == SqlDialect::kPostgres) {
    // Server instances starting together: one migrates, the others wait
    // here and then find nothing left to do.
    Status s = db->Execute("SELECT pg_advisory_xact_lock(7426001)");
    if (!s.ok()) return s;
  }
  Status s = db->Execute(
      "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT "
      "NOT NULL)");
  if (!s.ok()) return s;
  int version = 0;
  s = ReadVersion(db, &version);
  if (!s.ok()) return s;
  if (version > LatestSchemaVersion()) {
    return Status::Error("the database has schema version " + std::to_string(version) +
                         ", newer than this program's " + std::to_string(LatestSchemaVersion()) +
                         "; use a newer sigspam-server");
  }
  for (const Migration& migration : Migrations()) {
    if (migration.version <= version) continue;
    for (const char* statement : migration.statements) {
      s = db->Execute(ForDialect(statement, db->dialect()));
      if (!s.ok())
        return Status::Error("migration " + std::to_string(migration.version) + ": " + s.message());
    }
    if (migration.finish) {
      s = migration.finish(db);
      if (!s.ok())
        return Status::Error("migration " + std::to_string(migration.version) + ": " + s.message());
    }
    std::unique_ptr<SqlStatement> record;
    s = db->Prepare("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)", &record);
    if (!s.ok()) return s;
    record->BindInt(1, migration.version);
    record->BindText(2, NowUtcText());
    s = record->Run();
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace

int LatestSchemaVersion() { return Migrations().back().version; }

Status Migrate(SqlConnection* db) {
  // Check first without writing: an up-to-date database needs no write
  // lock, so a server start never waits for an admin command.
  int version = 0;
  if (SchemaVersion(db, &version).ok() && version == LatestSchemaVersion()) return Status::Ok();
  Status s = db->BeginWrite();
  if (!s.ok()) return s;
  s = MigrateInTransaction(db);
  if (!s.ok()) {
    db->Rollback();
    return s;
  }
  return db->Commit();
}

Status SchemaVersion(SqlConnection* db, int* version) {
  *version = 0;
  std::unique_ptr<SqlStatement> query;
  // A missing table means a new database.
  Status s = db->Prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", &query);
  if (!s.ok()) return Status::Ok();
  bool row = false;
  s = query->Step(&row);
  if (!s.ok()) return s;
  *version = row ? static_cast<int>(query->ColumnInt(0)) : 0;
  return Status::Ok();
}

}  // namespace sigspam::server
