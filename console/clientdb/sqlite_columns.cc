// The SQLite backend: single fields of a record, either side.
#include <sqlite3.h>

#include <cstring>

#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/sqlite_bind.h"

namespace clientdb {

DWORD SqliteBackend::ReadWhole(Side side, std::string_view guid, CLIENTTABLEREC* out) {
  if (side == Side::kReplication) return RpGetClient(guid, out);
  Statement s(*connection_, kStmtGetRecord);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), kParamGuid, guid);
  if (error != 0) return error;
  if (!s.Step(&error)) return error != 0 ? error : kDbErrorNoRecord;
  return ReadRecord(s.get(), 0, out);
}

// A text shorter than its field leaves zeros behind it, not the end of the
// text it replaces.
DWORD SqliteBackend::SetColumn(Side side, std::string_view guid, const Column& column,
                               const void* value, size_t size) {
  // The read, the patch and the write back share one transaction, so no other connection's write
  // to this record is lost between them. An early return leaves without reaching Commit.
  Transaction transaction(*connection_);
  if (transaction.error() != 0) return transaction.error();
  CLIENTTABLEREC rec;
  if (DWORD error = ReadWhole(side, guid, &rec)) return error;
  BYTE* field = reinterpret_cast<BYTE*>(&rec) + column.offset;
  std::memcpy(field, value, size);
  // The subtraction is unsigned, so size must not exceed column.width. A 6-byte value in a 64-byte
  // field clears the 58 bytes after it.
  std::memset(field + size, 0, column.width - size);
  DWORD error = 0;
  if (side == Side::kReplication) {
    error = RpUpdateClient(guid, rec);
  } else {
    SubRecord part = PartOf(column);
    // Only the sub-record holding the column is written on this side, while the replication side
    // above rewrites its single blob.
    error = WritePart(guid, part, PartBytes(rec, part), nullptr);
  }
  if (error != 0) return error;
  return transaction.Commit();
}

// Copies the full column.width bytes, zeros behind a short text included, so field needs room for
// that many.
DWORD SqliteBackend::GetColumn(Side side, std::string_view guid, const Column& column,
                               BYTE* field) {
  CLIENTTABLEREC rec;
  if (DWORD error = ReadWhole(side, guid, &rec)) return error;
  std::memcpy(field, reinterpret_cast<const BYTE*>(&rec) + column.offset, column.width);
  return 0;
}

}  // namespace clientdb
