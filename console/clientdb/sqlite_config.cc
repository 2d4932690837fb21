#include "console/clientdb/sqlite_config.h"

#include <sqlite3.h>

#include <mutex>

namespace clientdb {

// Each connection maps up to this much of the database file for its reads
// (as much as the file holds): pages are read in place from the operating
// system's cache, with no read call and no copy. Less on a 32-bit process,
// whose address space every thread's connection shares.
#if __SIZEOF_POINTER__ == 8
#define CLIENTDB_MMAP_BYTES "1073741824"  // 1 GiB
#else
#define CLIENTDB_MMAP_BYTES "67108864"  // 64 MiB
#endif
// And keeps up to 16 MiB of pages of its own (SQLite's default is 2 MiB):
// the tree's inner pages of 100,000 clients and the pages it has written.
#define CLIENTDB_CACHE_KIB "16384"

const char kConnectionTuning[] = "PRAGMA mmap_size = " CLIENTDB_MMAP_BYTES
                                 ";"
                                 "PRAGMA cache_size = -" CLIENTDB_CACHE_KIB ";";

void ConfigureSqliteOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Memory statistics take one process-wide mutex on every allocation
    // and free: with it, threads that share the library queue on it.
    // Refused (SQLITE_MISUSE) when SQLite runs already; nothing is lost.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

}  // namespace clientdb
