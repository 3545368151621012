// A small common face of the two database engines the server runs on:
// SQLite (a single file, the default) and PostgreSQL (a shared server for
// several server instances). Statements are always prepared and take their
// values through parameters, never through SQL text.
//
// SQL given to Prepare uses PostgreSQL's "$1, $2, ..." parameters; the
// SQLite side reads them as its positional "?1, ?2, ...".
//
// A connection and its statements belong to one thread at a time.
#ifndef SIGSPAM_SERVER_DB_SQL_CONNECTION_H_
#define SIGSPAM_SERVER_DB_SQL_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/base/status.h"

namespace sigspam::server {

enum class SqlDialect { kSqlite, kPostgres };

class SqlStatement {
 public:
  virtual ~SqlStatement() = default;

  // Parameters are numbered from 1. Text parameters must be valid UTF-8
  // (the server passes ASCII); byte parameters may hold any bytes and go to
  // byte columns (BLOB / BYTEA).
  virtual void BindInt(int index, int64_t value) = 0;
  virtual void BindText(int index, std::string_view value) = 0;
  virtual void BindBytes(int index, std::string_view value) = 0;

  // Runs the statement on the first call after binding and moves to the
  // next result row on later calls: *hasRow tells whether a row is
  // available. The statement may be bound and run again after Reset.
  virtual Status Step(bool* hasRow) = 0;

  // Columns of the current row, numbered from 0. Byte columns come back
  // as their raw bytes.
  virtual int64_t ColumnInt(int column) = 0;
  virtual std::string ColumnBytes(int column) = 0;

  // Ends the current run and forgets the bound values.
  virtual void Reset() = 0;

  // Runs a statement that returns no rows, then resets it.
  Status Run() {
    bool row = false;
    Status s = Step(&row);
    Reset();
    return s;
  }
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;

  virtual SqlDialect dialect() const = 0;

  // Runs fixed SQL without parameters (schema changes, transaction control).
  virtual Status Execute(std::string_view sql) = 0;

  // Prepares a statement for repeated use on this connection.
  virtual Status Prepare(std::string_view sql, std::unique_ptr<SqlStatement>* statement) = 0;

  // Starts a write transaction. Writers are serialised: under SQLite the
  // transaction takes the write lock at once; under PostgreSQL the caller
  // updates the generation row first, which every writer does.
  virtual Status BeginWrite() = 0;
  // Starts a read transaction that sees one consistent state.
  virtual Status BeginRead() = 0;
  virtual Status Commit() = 0;
  virtual void Rollback() = 0;
};

// Time limits of a connection. The defaults suit the admin commands; the
// service sets short ones, so that a stopped or unreachable database makes
// its queries fail soon instead of hanging.
struct ConnectionOptions {
  // PostgreSQL: how long connecting may take (libpq waits at least 2 s).
  // TCP keepalives are always on, so a connection to a server that went
  // away unannounced fails too. Settings in the URL take precedence.
  int connectTimeoutSeconds = 10;
  // PostgreSQL: the longest a statement may run; 0 for no limit.
  int statementTimeoutMs = 0;
  // SQLite: how long to wait for another process's write.
  int busyTimeoutMs = 10000;
};

// Opens the database named by `location`: a "postgresql://" (or
// "postgres://") URL, or else a SQLite file path (an optional "sqlite:"
// prefix is dropped; the file is created when missing). Error messages
// never repeat the URL, which may hold a password.
Status OpenDatabase(const std::string& location, std::unique_ptr<SqlConnection>* connection,
                    const ConnectionOptions& options = {});

// True when `location` names a PostgreSQL database.
bool IsPostgresLocation(std::string_view location);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_DB_SQL_CONNECTION_H_
