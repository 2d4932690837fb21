// Clients by position in the order added, and by key after a given one.
//
// A position is a count of the clients before one, which SQLite can only
// find by counting (OFFSET). So the connection remembers where its last
// range read ended (PositionCursor): the next read that starts there, or
// further on, goes on from that rowid. The cursor holds only while nothing
// can have moved a position: the database's data_version (changes that any
// other connection, in any process, committed) and this connection's
// total_changes are both what they were, and the read runs in one read
// transaction with the marks, so that rows and marks are of one snapshot.
// Inside a caller's bracket the cursor is neither used nor kept: a rollback
// there takes back changes that total_changes has counted, and the bracket's
// snapshot is not the one the marks saw. Any doubt counts from the start.
#include <sqlite3.h>

#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/sqlite_bind.h"

namespace clientdb {

DWORD SqliteBackend::ReadMarks(ChangeMarks* marks) {
  Statement s(*connection_, kStmtDataVersion);
  if (s.error() != 0) return s.error();
  DWORD error = 0;
  if (!s.Step(&error)) return error != 0 ? error : kDbErrorInternal;
  marks->external = sqlite3_column_int64(s.get(), 0);
  marks->own = sqlite3_total_changes64(connection_->handle());
  return 0;
}

// Up to `count` clients, `skip` of them passed over first, after rowid
// `after` (kStmtClientRangeAfter) or from the first (kStmtClientRange).
// *lastKey: the rowid of the last one read.
DWORD SqliteBackend::ReadPositions(StmtId id, uint64_t skip, uint64_t count, int64_t after,
                                   ListBuffer* records, int64_t* lastKey) {
  Statement s(*connection_, id);
  DWORD error = s.error();
  if (error == 0) error = BindInt(s.get(), 1, static_cast<int64_t>(skip));
  if (error == 0) error = BindInt(s.get(), 2, static_cast<int64_t>(count));
  if (error == 0 && id == kStmtClientRangeAfter) error = BindInt(s.get(), 3, after);
  if (error != 0) return error;
  while (s.Step(&error)) {
    void* element = records->AppendToOverwrite();
    if (element == nullptr) return kDbErrorNoMemory;
    error = ReadRecord(s.get(), 0, static_cast<CLIENTTABLEREC*>(element));
    if (error != 0) return error;
    *lastKey = sqlite3_column_int64(s.get(), 3);
  }
  return error;
}

DWORD SqliteBackend::GetClientRange(DWORD first, DWORD last, ListBuffer* records) {
  Connection& c = *connection_;
  const uint64_t count = static_cast<uint64_t>(last) - first + 1;
  int64_t lastKey = 0;
  if (c.bracketDepth() > 0 || c.InTransaction()) {
    return ReadPositions(kStmtClientRange, first, count, 0, records, &lastKey);
  }
  if (DWORD error = BeginLevel(c, false, true)) return error;
  ChangeMarks marks;
  DWORD error = ReadMarks(&marks);
  if (error == 0) {
    int64_t after = 0;
    uint64_t skip = 0;
    error = cursor_.marks() == marks && cursor_.Usable(first, &after, &skip)
                ? ReadPositions(kStmtClientRangeAfter, skip, count, after, records, &lastKey)
                : ReadPositions(kStmtClientRange, first, count, 0, records, &lastKey);
  }
  if (error == 0) error = CommitLevel(c, false);
  if (error != 0) {
    RollbackLevel(c, false);
    cursor_.Forget();
    return error;
  }
  cursor_.Advance(first, records->count(), lastKey, marks);
  return 0;
}

DWORD SqliteBackend::GetClientsAfter(int64_t* key, DWORD maxCount, ListBuffer* records) {
  int64_t lastKey = *key;
  if (DWORD error = ReadPositions(kStmtClientRangeAfter, 0, maxCount, *key, records, &lastKey)) {
    return error;
  }
  *key = lastKey;
  return 0;
}

}  // namespace clientdb
