// The PostgreSQL implementation of SqlConnection (see sql_connection.h).
#ifndef SIGSPAM_SERVER_DB_POSTGRES_CONNECTION_H_
#define SIGSPAM_SERVER_DB_POSTGRES_CONNECTION_H_

#include <memory>
#include <string>

#include "server/db/sql_connection.h"

namespace sigspam::server {

// Connects to the database of a "postgresql://" URL.
Status OpenPostgres(const std::string& url, const ConnectionOptions& options,
                    std::unique_ptr<SqlConnection>* connection);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_DB_POSTGRES_CONNECTION_H_
