// SQLite side of SqlConnection.
#include "server/db/sqlite_connection.h"

#include <sqlite3.h>

#include "server/db/sql_connection.h"

namespace sigspam::server {
namespace {

// "$1" parameters become SQLite's positional "?1".
std::string ToSqliteParameters(std::string_view sql) {
  std::string out(sql);
  // Replaces each '$' that a digit follows, so "$12" becomes "?12"; a '$' in the last position is
  // left alone since the loop stops one short of the end.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
  }
  return out;
}

// Wraps one sqlite3_stmt, which it finalizes on destruction; each Step is one sqlite3_step, so
// rows come from the engine one at a time.
class SqliteStatement final : public SqlStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  ~SqliteStatement() override { sqlite3_finalize(statement_); }

  void BindInt(int index, int64_t value) override { sqlite3_bind_int64(statement_, index, value); }
  void BindText(int index, std::string_view value) override {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view need not outlive the call.
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
  }
  void BindBytes(int index, std::string_view value) override {
    // A zero-length blob must still be a blob, not NULL.
    sqlite3_bind_blob(statement_, index, value.empty() ? "" : value.data(),
                      static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }

  Status Step(bool* hasRow) override {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
      *hasRow = true;
      return Status::Ok();
    }
    *hasRow = false;
    // SQLITE_DONE means the statement finished without a further row; any other code is an error
    // carrying the connection's message.
    if (rc == SQLITE_DONE) return Status::Ok();
    return Status::Error(std::string("database: ") + sqlite3_errmsg(db_));
  }

  int64_t ColumnInt(int column) override { return sqlite3_column_int64(statement_, column); }
  std::string ColumnBytes(int column) override {
    // The blob is fetched before its size; SQLite gives a null pointer for a NULL or zero-length
    // value, both read as an empty string, and text columns come back as their bytes.
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }

  void Reset() override {
    sqlite3_reset(statement_);
    // After the reset the statement can run again; clearing the bindings sets every parameter back
    // to NULL.
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  SqlDialect dialect() const override { return SqlDialect::kSqlite; }

  Status Execute(std::string_view sql) override {
    char* error = nullptr;
    // sqlite3_exec may run several statements from the text; its error string is allocated by
    // SQLite and freed with sqlite3_free.
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = std::string("database: ") + (error ? error : sqlite3_errmsg(db_));
      sqlite3_free(error);
      return Status::Error(message);
    }
    return Status::Ok();
  }

  Status Prepare(std::string_view sql, std::unique_ptr<SqlStatement>* statement) override {
    const std::string text = ToSqliteParameters(sql);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                           SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      return Status::Error(std::string("database: ") + sqlite3_errmsg(db_));
    }
    *statement = std::make_unique<SqliteStatement>(db_, raw);
    return Status::Ok();
  }

  // BEGIN IMMEDIATE takes the write lock at once, so two writers cannot both start and then
  // conflict; a plain BEGIN defers locking until the first read.
  Status BeginWrite() override { return Execute("BEGIN IMMEDIATE"); }
  Status BeginRead() override { return Execute("BEGIN"); }
  Status Commit() override { return Execute("COMMIT"); }
  void Rollback() override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_;
};

}  // namespace

Status OpenSqlite(const std::string& path, const ConnectionOptions& options,
                  std::unique_ptr<SqlConnection>* connection) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = "cannot open the database file " + path + ": " +
                          (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // db may be set even when opening fails, and must still be closed.
    sqlite3_close_v2(db);
    return Status::Error(message);
  }
  auto opened = std::make_unique<SqliteConnection>(db);
  // Wait for another process's write (an admin command while the server
  // runs) instead of failing at once; write-ahead logging lets readers and
  // one writer work side by side and keeps the file consistent on a crash.
  sqlite3_busy_timeout(db, options.busyTimeoutMs);
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
    Status s = opened->Execute(pragma);
    // On this return opened is destroyed, which closes the file.
    if (!s.ok()) return Status::Error("cannot open the database file " + path + ": " + s.message());
  }
  *connection = std::move(opened);
  return Status::Ok();
}

}  // namespace sigspam::server
