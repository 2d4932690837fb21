// The text of each of the database library's error values, one table that
// every program of the console shows its failures with.
#ifndef ROSTER_CONSOLE_CLIENTDB_ERROR_TEXT_H_
#define ROSTER_CONSOLE_CLIENTDB_ERROR_TEXT_H_

#include "roster/wintypes.h"

namespace clientdb {

// A short lower-case phrase ("no record matched"); "unknown error" for a
// value the library never sets. Never null; static storage.
const char* DbErrorText(DWORD error);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_ERROR_TEXT_H_
