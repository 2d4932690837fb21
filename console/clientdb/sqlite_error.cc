#include "console/clientdb/sqlite_error.h"

#include <sqlite3.h>

#include "console/clientdb/call_detail.h"
#include "outside/clientdb.h"

namespace clientdb {

DWORD MapSqliteError(int rc) {
  // SQLite's words become the failure's detail; a constraint is told apart
  // by the caller (an existing key is no fault of the store).
  if ((rc & 0xFF) != SQLITE_CONSTRAINT) NoteCallDetail(sqlite3_errstr(rc));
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
