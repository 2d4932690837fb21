// Whether the console's client database is on a PostgreSQL server, and
// where: the environment variable ROSTER_DB_POSTGRES, else the file
// "clientdb-postgres.conf" in the configuration folder, holds a libpq
// connection string. Neither: the SQLite file.
#ifndef ROSTER_CONSOLE_CLIENTDB_PG_CONFIG_H_
#define ROSTER_CONSOLE_CLIENTDB_PG_CONFIG_H_

#include <string>

#include "roster/wintypes.h"

namespace clientdb {

inline constexpr char kPgConnInfoVariable[] = "ROSTER_DB_POSTGRES";
inline constexpr char kPgConnInfoFileName[] = "clientdb-postgres.conf";

// `folder`: the configuration folder (host spelling, ending with a
// separator). 0 with *configured false when the console names no server;
// kDbErrorNoConsole when the file is there but cannot be read.
DWORD ReadPgConnInfo(const std::string& folder, bool* configured, std::string* conninfo);

// The connection string fit to be shown: every password replaced by
// "****"; a string that does not parse is not shown at all.
std::string MaskConnInfo(const std::string& conninfo);

// A message of libpq or the server fit to be shown: on one line, and the
// password of `conninfo`, should it appear, replaced by "****".
std::string MaskServerMessage(const char* message, const std::string& conninfo);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_PG_CONFIG_H_
