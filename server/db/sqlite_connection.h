// The SQLite implementation of SqlConnection (see sql_connection.h).
#ifndef SIGSPAM_SERVER_DB_SQLITE_CONNECTION_H_
#define SIGSPAM_SERVER_DB_SQLITE_CONNECTION_H_

#include <memory>
#include <string>

#include "server/db/sql_connection.h"

namespace sigspam::server {

// Opens (or creates) the database file at `path`.
Status OpenSqlite(const std::string& path, const ConnectionOptions& options,
                  std::unique_ptr<SqlConnection>* connection);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_DB_SQLITE_CONNECTION_H_
