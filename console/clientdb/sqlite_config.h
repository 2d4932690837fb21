// SQLite set up for a library that many threads of a process share: once,
// before the first connection, and per connection.
#ifndef ROSTER_CONSOLE_CLIENTDB_SQLITE_CONFIG_H_
#define ROSTER_CONSOLE_CLIENTDB_SQLITE_CONFIG_H_

namespace clientdb {

// The process-wide part, before SQLite is first initialised; later calls
// do nothing. A host program that initialised SQLite itself keeps its own
// configuration (and the connections still work).
void ConfigureSqliteOnce();

// The per-connection part: the page cache and the memory-mapped reads.
extern const char kConnectionTuning[];

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_SQLITE_CONFIG_H_
