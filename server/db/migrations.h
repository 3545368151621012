// The database schema and its versions. Every schema change is a new
// numbered migration appended to the list in migrations.cpp; a database
// records the versions it has received in "schema_migrations", and opening
// it applies the missing ones in order, in one transaction, so that a
// failed upgrade leaves the previous schema intact.
#ifndef SIGSPAM_SERVER_DB_MIGRATIONS_H_
#define SIGSPAM_SERVER_DB_MIGRATIONS_H_

#include "server/db/sql_connection.h"

namespace sigspam::server {

// Version of the newest schema this program knows.
int LatestSchemaVersion();

// Brings the database to LatestSchemaVersion(). Refuses a database whose
// schema is newer than this program. Several processes may call it at the
// same time; one applies the migrations and the others wait for it.
Status Migrate(SqlConnection* db);

// The version the database is at (0 for a new database).
Status SchemaVersion(SqlConnection* db, int* version);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_DB_MIGRATIONS_H_
