// Binding sub-records with their derived columns, and reading them back.
#ifndef ROSTER_CONSOLE_CLIENTDB_SQLITE_BIND_H_
#define ROSTER_CONSOLE_CLIENTDB_SQLITE_BIND_H_

#include <cstddef>
#include <string_view>

#include "roster/record.h"

struct sqlite3_stmt;

namespace clientdb {

// The sub-record bytes (static: the caller's buffer outlives the step) and
// the columns derived from them, at the ClientParam numbers.
DWORD BindAgent(sqlite3_stmt* stmt, const CAINFO& info);
DWORD BindOS(sqlite3_stmt* stmt, const OSINFO& info);
DWORD BindAV(sqlite3_stmt* stmt, const AVINFO& info);
DWORD BindRecord(sqlite3_stmt* stmt, const CLIENTTABLEREC& rec);

DWORD BindText(sqlite3_stmt* stmt, int index, std::string_view text);
DWORD BindWide(sqlite3_stmt* stmt, int index, std::u16string_view text);
DWORD BindBytes(sqlite3_stmt* stmt, int index, const void* bytes, size_t size);
DWORD BindInt(sqlite3_stmt* stmt, int index, int64_t value);

// Copies a blob column of exactly `size` bytes; kDbErrorCorrupt when the
// stored blob has another size.
DWORD ReadBlob(sqlite3_stmt* stmt, int column, void* out, size_t size);
// Columns first..first+2 hold the three sub-records.
DWORD ReadRecord(sqlite3_stmt* stmt, int first, CLIENTTABLEREC* out);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_SQLITE_BIND_H_
