// The baselines sync as the library does: the durability setting of
// console/clientdb/README.md (ROSTER_DB_DURABILITY, default full).
#ifndef ROSTER_BENCH_DURABILITY_H_
#define ROSTER_BENCH_DURABILITY_H_

#include <strings.h>

#include <cstdlib>

inline const char* BaselineConnectionPragmas() {
  const char* value = std::getenv("ROSTER_DB_DURABILITY");
  const bool normal = value != nullptr && strcasecmp(value, "normal") == 0;
  return normal ? "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"
                : "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;";
}

#endif  // ROSTER_BENCH_DURABILITY_H_
