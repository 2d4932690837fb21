// The baselines sync as the library does: the durability setting of
// console/clientdb/README.md (ROSTER_DB_DURABILITY, default full), and read
// as it does: the same reads in place and page cache (kConnectionTuning).
#ifndef ROSTER_BENCH_DURABILITY_H_
#define ROSTER_BENCH_DURABILITY_H_

#include <sqlite3.h>
#include <strings.h>

#include <cstdlib>

#include "console/clientdb/sqlite_config.h"

inline const char* BaselineConnectionPragmas() {
  const char* value = std::getenv("ROSTER_DB_DURABILITY");
  const bool normal = value != nullptr && strcasecmp(value, "normal") == 0;
  return normal ? "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"
                : "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;";
}

inline void TuneAsLibclientdb(sqlite3* db) {
  sqlite3_exec(db, clientdb::kConnectionTuning, nullptr, nullptr, nullptr);
}

#endif  // ROSTER_BENCH_DURABILITY_H_
