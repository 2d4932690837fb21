// The PostgreSQL schema (README.md describes it) and its creation on first
// use.
#ifndef ROSTER_CONSOLE_CLIENTDB_PG_SCHEMA_H_
#define ROSTER_CONSOLE_CLIENTDB_PG_SCHEMA_H_

#include "roster/wintypes.h"

typedef struct pg_conn PGconn;

namespace clientdb {

// Kept in roster_clientdb_schema.version.
inline constexpr int kPgSchemaVersion = 4;

// Creates the tables and the default group 0 in the session's schema
// (its search_path) unless they exist; safe when several sessions race to
// do it. 0 or an error value (kDbErrorSchema for a later version).
DWORD EnsurePgSchema(PGconn* conn);

// Folds the change count rows of sessions that have ended into this
// session's (pg_schema.cc). Best effort: a failure changes nothing.
void FoldEndedSessions(PGconn* conn);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_PG_SCHEMA_H_
