// SQLite result codes as the library's error values.
#ifndef ROSTER_CONSOLE_CLIENTDB_SQLITE_ERROR_H_
#define ROSTER_CONSOLE_CLIENTDB_SQLITE_ERROR_H_

#include "roster/wintypes.h"

namespace clientdb {

// A failed result code (extended or primary) as a kDbError value. A
// constraint failure maps to kDbErrorRecordExists only where the caller
// says so; here it is kDbErrorInternal.
DWORD MapSqliteError(int rc);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_SQLITE_ERROR_H_
