// What the console's programs use of the database library beyond its C
// calls (outside/clientdb.h).
#ifndef ROSTER_CONSOLE_CLIENTDB_CLIENTDB_H_
#define ROSTER_CONSOLE_CLIENTDB_CLIENTDB_H_

#include "console/clientdb/error_text.h"

#endif  // ROSTER_CONSOLE_CLIENTDB_CLIENTDB_H_
