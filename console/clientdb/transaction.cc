// The caller's transaction bracket: DBBeginTransaction / DBEndTransaction.
// Per thread and re-entrant: the outermost level is BEGIN IMMEDIATE (the
// write lock, so that a read-modify-write in one process serialises with
// those of every other), each inner level a savepoint that every call
// inside joins, and the outermost end commits or rolls back.
#include <sqlite3.h>

#include "console/clientdb/api.h"
#include "console/clientdb/connection.h"
#include "console/clientdb/sqlite_backend.h"

namespace clientdb {

namespace {

DWORD RunCached(Connection& connection, StmtId id) {
  Statement s(connection, id);
  return s.error() != 0 ? s.error() : s.Run();
}

}  // namespace

DWORD BeginLevel(Connection& connection, bool nested, bool read) {
  return RunCached(connection, nested ? kStmtSavepoint : read ? kStmtBeginRead : kStmtBegin);
}

DWORD CommitLevel(Connection& connection, bool nested) {
  // SQLite may have rolled the whole transaction back under a failed
  // statement (a full disk, say): nothing is left to commit.
  if (!connection.InTransaction()) return kDbErrorRolledBack;
  return RunCached(connection, nested ? kStmtRelease : kStmtCommit);
}

void RollbackLevel(Connection& connection, bool nested) {
  if (!connection.InTransaction()) return;  // rolled back already
  if (!nested) {
    RunCached(connection, kStmtRollback);
    return;
  }
  // ROLLBACK TO keeps the savepoint open; RELEASE then closes it.
  if (RunCached(connection, kStmtRollbackTo) == 0) RunCached(connection, kStmtRelease);
}

DWORD SqliteBackend::BeginBracket() {
  Connection& c = *connection_;
  // A file this process can only read (a read-only folder, see
  // connection.cc) takes no write: the bracket that would hold one is
  // refused at once, as its first write would be.
  if (c.bracketDepth() == 0 && !c.InTransaction() && sqlite3_db_readonly(c.handle(), "main") == 1) {
    return kDbErrorIo;
  }
  if (DWORD error = BeginLevel(c, c.bracketDepth() > 0 || c.InTransaction())) return error;
  ++c.bracketDepth();
  return 0;
}

DWORD SqliteBackend::BeginReadBracket() {
  Connection& c = *connection_;
  if (DWORD error = BeginLevel(c, c.bracketDepth() > 0 || c.InTransaction(), true)) return error;
  ++c.bracketDepth();
  return 0;
}

DWORD SqliteBackend::EndBracket(bool commit) {
  Connection& c = *connection_;
  if (c.bracketDepth() == 0) return kDbErrorNoTransaction;
  const bool nested = --c.bracketDepth() > 0;
  if (!commit) {
    RollbackLevel(c, nested);
    return 0;
  }
  DWORD error = CommitLevel(c, nested);
  // A failed commit leaves nothing half done behind it.
  if (error != 0) RollbackLevel(c, nested);
  return error;
}

DWORD SqliteBackend::CheckBracket() {
  const Connection& c = *connection_;
  return c.bracketDepth() > 0 && !c.InTransaction() ? kDbErrorRolledBack : 0;
}

}  // namespace clientdb

using clientdb::Backend;

extern "C" {

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBBeginTransaction(DWORD* pdwError) {
  return clientdb::Call(pdwError, [](Backend& b) { return b.BeginBracket(); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBBeginReadTransaction(DWORD* pdwError) {
  return clientdb::Call(pdwError, [](Backend& b) { return b.BeginReadBracket(); });
}

// The end runs even when the store lost the transaction: it closes the level.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBEndTransaction(BOOLEAN bCommit, DWORD* pdwError) {
  return clientdb::CallUnchecked(pdwError, [&](Backend& b) { return b.EndBracket(bCommit != 0); });
}

}  // extern "C"
