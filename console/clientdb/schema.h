// The SQLite schema (README.md describes it) and its creation on first use.
#ifndef ROSTER_CONSOLE_CLIENTDB_SCHEMA_H_
#define ROSTER_CONSOLE_CLIENTDB_SCHEMA_H_

#include "roster/wintypes.h"

struct sqlite3;

namespace clientdb {

// Kept in PRAGMA user_version.
inline constexpr int kSchemaVersion = 1;

// Puts the file in WAL mode and creates the tables and the default group 0
// unless they exist; safe when several connections race to do it. 0 or an
// error value (kDbErrorSchema for a database of a later version).
DWORD EnsureSchema(sqlite3* db);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_SCHEMA_H_
