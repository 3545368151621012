#include "server/db/sql_connection.h"

#include "server/db/postgres_connection.h"
#include "server/db/sqlite_connection.h"

namespace sigspam::server {

bool IsPostgresLocation(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Status OpenDatabase(const std::string& location, std::unique_ptr<SqlConnection>* connection,
                    const ConnectionOptions& options) {
  if (IsPostgresLocation(location)) return OpenPostgres(location, options, connection);
  std::string path = location;
  // "sqlite:" is 7 characters, so "sqlite:data.db" becomes "data.db" and a bare "sqlite:" ends up
  // empty and is refused.
  if (path.starts_with("sqlite:")) path = path.substr(7);
  if (path.empty()) return Status::Error("no database file given");
  return OpenSqlite(path, options, connection);
}

}  // namespace sigspam::server
