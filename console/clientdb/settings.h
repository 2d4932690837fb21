// The library's settings, read from the environment when a connection opens.
#ifndef ROSTER_CONSOLE_CLIENTDB_SETTINGS_H_
#define ROSTER_CONSOLE_CLIENTDB_SETTINGS_H_

#include <cstdint>

#include "roster/wintypes.h"

namespace clientdb {

// ROSTER_DB_DURABILITY: "full" (the default: a change is on disk when the
// call returns) or "normal" (faster: a power loss may take the last
// changes, never the file's consistency).
inline constexpr char kDurabilityVariable[] = "ROSTER_DB_DURABILITY";

enum class Durability { kFull, kNormal };

// 0, or kDbErrorBadSetting for a value that is neither (traced).
DWORD ReadDurability(Durability* out);

// ROSTER_DB_READ_MAP_BYTES: how much of the database file a connection
// reads in place (mapped; default 1 GiB, 64 MiB in a 32-bit process). 0
// reads through the connection's own page cache only: a process that walks
// the whole database once then holds no more of it than that cache.
inline constexpr char kReadMapVariable[] = "ROSTER_DB_READ_MAP_BYTES";

// 0 with *bytes -1 for the default, the number given, or kDbErrorBadSetting
// for a value that is no decimal number (traced).
DWORD ReadMapBytes(int64_t* bytes);

// The write-ahead log: a checkpoint after this many pages, and the size the
// log is cut back to when a checkpoint lets it start again.
// Texts, for the statements that set them.
#define CLIENTDB_WAL_AUTOCHECKPOINT 1000
#define CLIENTDB_WAL_SIZE_LIMIT 8388608
#define CLIENTDB_STRINGIFY_(x) #x
#define CLIENTDB_STRINGIFY(x) CLIENTDB_STRINGIFY_(x)
inline constexpr int kWalAutocheckpointPages = CLIENTDB_WAL_AUTOCHECKPOINT;
inline constexpr int64_t kWalSizeLimitBytes = CLIENTDB_WAL_SIZE_LIMIT;

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_SETTINGS_H_
