/*
 * Folds SQLite's many result codes into the few kDbError values this library reports.
 */
#include "console/clientdb/sqlite_error.h"

#include <sqlite3.h>

#include "outside/clientdb.h"

namespace clientdb {

DWORD MapSqliteError(int rc) {
  // Extended codes keep their primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, becomes 5,
  // SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kDbErrorBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kDbErrorCorrupt;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
      return kDbErrorIo;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kDbErrorNoConsole;
    case SQLITE_NOMEM:
      return kDbErrorNoMemory;
    default:
      return kDbErrorInternal;
  }
}

}  // namespace clientdb
