// PostgreSQL side of SqlConnection, on libpq.
#include "server/db/postgres_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace sigspam::server {
namespace {

// Type OID of PostgreSQL's bytea; ColumnBytes uses it to tell escaped byte columns from text ones.
constexpr Oid kByteaOid = 17;

// Builds a message from the connection's last error, with trailing newlines and spaces cut, behind
// a "database: " prefix of 10 characters that OpenPostgres strips again.
std::string ErrorText(PGconn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return "database: " + text;
}

// Runs one server-side prepared statement by name: bound values collect in params_ and formats_
// until the first Step executes it, which keeps the whole result in result_ and walks it with
// row_.
class PostgresStatement final : public SqlStatement {
 public:
  PostgresStatement(PGconn* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  ~PostgresStatement() override { PQclear(result_); }

  void BindInt(int index, int64_t value) override { Set(index, std::to_string(value), 0); }
  void BindText(int index, std::string_view value) override { Set(index, std::string(value), 0); }
  // Binary parameter format: the bytes travel as they are, which a byte
  // column (BYTEA) takes without any escaping.
  void BindBytes(int index, std::string_view value) override { Set(index, std::string(value), 1); }

  Status Step(bool* hasRow) override {
    *hasRow = false;
    // Only the first Step after binding or Reset executes the statement; later calls just advance
    // row_ over the stored result.
    if (result_ == nullptr) {
      std::vector<const char*> values(params_.size());
      std::vector<int> lengths(params_.size());
      for (size_t i = 0; i < params_.size(); ++i) {
        values[i] = params_[i].data();
        lengths[i] = static_cast<int>(params_[i].size());
      }
      // Result format 0 asks for text results, so integers arrive as decimal text and bytea as
      // escaped text, which ColumnInt and ColumnBytes decode.
      result_ = PQexecPrepared(conn_, name_.c_str(), static_cast<int>(params_.size()),
                               values.data(), lengths.data(), formats_.data(), 0);
      const ExecStatusType status = PQresultStatus(result_);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::string message = "database: ";
        const char* detail = PQresultErrorMessage(result_);
        // The result's own message is preferred; an empty one falls back to the connection's.
        message += (detail && *detail) ? detail : PQerrorMessage(conn_);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        PQclear(result_);
        result_ = nullptr;
        failed_ = true;
        return Status::Error(message);
      }
      // Starts one before the first row, so the ++row_ below lands on row 0.
      row_ = -1;
    }
    if (failed_) return Status::Error("database: statement failed");
    ++row_;
    *hasRow = row_ < PQntuples(result_);
    return Status::Ok();
  }

  int64_t ColumnInt(int column) override {
    // Parses the decimal text of the current row's column; a NULL column reads as the empty string
    // and so as 0.
    return std::strtoll(PQgetvalue(result_, row_, column), nullptr, 10);
  }

  std::string ColumnBytes(int column) override {
    const char* value = PQgetvalue(result_, row_, column);
    // Non-bytea columns, such as text dates or counter names, come back as their text bytes.
    if (PQftype(result_, column) != kByteaOid) {
      return std::string(value, PQgetlength(result_, row_, column));
    }
    size_t length = 0;
    // Decodes the escaped text form of bytea into raw bytes in memory libpq allocates, which
    // PQfreemem releases after the copy.
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &length);
    if (bytes == nullptr) return std::string();
    std::string out(reinterpret_cast<const char*>(bytes), length);
    PQfreemem(bytes);
    return out;
  }

  void Reset() override {
    PQclear(result_);
    result_ = nullptr;
    failed_ = false;
    params_.clear();
    formats_.clear();
  }

 private:
  // Grows both vectors when the 1-based index is past their end; binding $7 into a fresh statement
  // makes both seven long, with unbound slots left as empty strings in text format.
  void Set(int index, std::string value, int format) {
    if (static_cast<size_t>(index) > params_.size()) {
      params_.resize(index);
      formats_.resize(index, 0);
    }
    params_[index - 1] = std::move(value);
    formats_[index - 1] = format;
  }

  PGconn* conn_;
  std::string name_;
  std::vector<std::string> params_;
  std::vector<int> formats_;
  PGresult* result_ = nullptr;
  int row_ = -1;
  bool failed_ = false;
};

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override { PQfinish(conn_); }

  SqlDialect dialect() const override { return SqlDialect::kPostgres; }

  Status Execute(std::string_view sql) override {
    PGresult* result = PQexec(conn_, std::string(sql).c_str());
    const ExecStatusType status = PQresultStatus(result);
    Status s = Status::Ok();
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      s = Status::Error(ErrorText(conn_));
    PQclear(result);
    return s;
  }

  Status Prepare(std::string_view sql, std::unique_ptr<SqlStatement>* statement) override {
    // Server-side prepared statements live per session and need distinct names, so each takes a
    // number from this connection's counter: sigspam_1, sigspam_2 and so on.
    std::string name = "sigspam_" + std::to_string(++statementCount_);
    // Passing no parameter types lets the server infer the type of each $n from the SQL.
    PGresult* result = PQprepare(conn_, name.c_str(), std::string(sql).c_str(), 0, nullptr);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok) return Status::Error(ErrorText(conn_));
    *statement = std::make_unique<PostgresStatement>(conn_, std::move(name));
    return Status::Ok();
  }

  // Writers get READ COMMITTED and are serialised by the row lock on the generation counter taken
  // in Store::BeginWrite; readers get a read-only snapshot that stays fixed for the whole
  // transaction.
  Status BeginWrite() override { return Execute("BEGIN ISOLATION LEVEL READ COMMITTED"); }
  Status BeginRead() override { return Execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }
  Status Commit() override { return Execute("COMMIT"); }
  // The result and any error are discarded; Rollback returns nothing.
  void Rollback() override { PQclear(PQexec(conn_, "ROLLBACK")); }

 private:
  PGconn* conn_;
  int statementCount_ = 0;
};

void IgnoreNotice(void*, const char*) {}

}  // namespace

Status OpenPostgres(const std::string& url, const ConnectionOptions& options,
                    std::unique_ptr<SqlConnection>* connection) {
  // Our limits come first: whatever the URL sets (read from "dbname",
  // last) takes precedence.
  const std::string connectTimeout = std::to_string(std::max(2, options.connectTimeoutSeconds));
  const char* keywords[] = {
      "connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
      "dbname",          nullptr};
  // Keepalive probes start after 10 s of silence and repeat every 5 s, so a vanished server is
  // noticed after 3 unanswered probes.
  const char* values[] = {connectTimeout.c_str(), "1", "10", "5", "3", url.c_str(), nullptr};
  // expand_dbname makes libpq parse the URL given as dbname into its own settings.
  PGconn* conn = PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
  if (conn == nullptr)
    return Status::Error("cannot connect to the PostgreSQL database: out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    // libpq's message names host, port and user but never the password.
    std::string message =
        "cannot connect to the PostgreSQL database: " + ErrorText(conn).substr(10);
    PQfinish(conn);
    return Status::Error(message);
  }
  // Schema creation reports "already exists, skipping" notices; they are
  // expected and not worth a line on the operator's terminal.
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  auto opened = std::make_unique<PostgresConnection>(conn);
  if (options.statementTimeoutMs > 0) {
    Status s =
        opened->Execute("SET statement_timeout = " + std::to_string(options.statementTimeoutMs));
    // On this early return opened is destroyed, which closes the connection with PQfinish.
    if (!s.ok()) return Status::Error("cannot set up the PostgreSQL connection: " + s.message());
  }
  *connection = std::move(opened);
  return Status::Ok();
}

}  // namespace sigspam::server
