// The SQLite schema (README.md describes it), its creation on first use and
// the test that a file is ours.
#ifndef ROSTER_CONSOLE_CLIENTDB_SCHEMA_H_
#define ROSTER_CONSOLE_CLIENTDB_SCHEMA_H_

#include <cstdint>

#include "roster/wintypes.h"

struct sqlite3;

namespace clientdb {

// Kept in PRAGMA user_version.
inline constexpr int kSchemaVersion = 3;

// Kept in PRAGMA application_id: the file is a client database of ours.
// A text, for the statement that sets it ("ROST", 0x524F5354).
#define CLIENTDB_APPLICATION_ID "1380930388"

constexpr int64_t DecimalValue(const char* text) {
  int64_t value = 0;
  while (*text != '\0') value = value * 10 + (*text++ - '0');
  return value;
}
inline constexpr int64_t kApplicationId = DecimalValue(CLIENTDB_APPLICATION_ID);
static_assert(kApplicationId == 0x524F5354);

// 0 when the file is ours (or empty, to be created); *current tells whether
// it is at this version already. kDbErrorForeignFile for another program's
// file, kDbErrorSchema for one of ours at a version this build does not
// know. Reads only.
DWORD CheckOurs(sqlite3* db, bool* current);

// Refuses a file that is not ours before anything is written to it; then
// puts the file in WAL mode and creates the tables, the statistics triggers
// and the default group 0, or upgrades a file of the first version. Safe
// when several connections race to do it. 0 or an error value.
DWORD EnsureSchema(sqlite3* db);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_SCHEMA_H_
