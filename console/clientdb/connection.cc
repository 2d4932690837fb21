/*
 * Opens SQLite connections and wraps the two things done on them: running cached statements and
 * bracketing changes in transactions. Open configures the connection, checks the schema and hands
 * over a Connection, which owns the handle and the statements prepared on it. A Statement borrows
 * one of those for a scope, and a Transaction undoes its level at scope end unless Commit
 * succeeded, so both must end before their Connection does.
 */
#include "console/clientdb/connection.h"

#include <sqlite3.h>

#include "console/clientdb/schema.h"
#include "console/clientdb/settings.h"
#include "console/clientdb/sqlite_config.h"
#include "console/clientdb/sqlite_error.h"
#include "console/clientdb/trace.h"
#include "outside/clientdb.h"

namespace clientdb {

namespace {

// Applied to every new connection; none of them outlives the connection,
// none writes to the file, so they may run before the file is known to be
// ours.
constexpr const char kConnectionPragmas[] =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_size_limit = " CLIENTDB_STRINGIFY(CLIENTDB_WAL_SIZE_LIMIT) ";"
    "PRAGMA wal_autocheckpoint = " CLIENTDB_STRINGIFY(CLIENTDB_WAL_AUTOCHECKPOINT) ";";

// In WAL mode FULL syncs the log at every commit: a change is on disk when
// the call returns. NORMAL syncs only at checkpoints.
constexpr const char* kSynchronousPragma[] = {"PRAGMA synchronous = FULL",
                                              "PRAGMA synchronous = NORMAL"};

}  // namespace

DWORD Connection::Open(const std::string& path, std::unique_ptr<Connection>* out) {
  ConfigureSqliteOnce();
  Durability durability = Durability::kFull;
  if (DWORD error = ReadDurability(&durability)) return error;
  sqlite3* db = nullptr;
  // One thread per connection: SQLite's own connection mutex is not needed.
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite returns a handle even for most failed opens, and it must still be closed; a null
    // handle means there was no memory for one, and closing null does nothing.
    DWORD error = db == nullptr ? kDbErrorNoMemory : MapSqliteError(rc);
    sqlite3_close(db);
    return error;
  }
  // From here the Connection owns the handle, so each early return below closes it.
  std::unique_ptr<Connection> connection(new Connection(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  rc = sqlite3_exec(db, kConnectionPragmas, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    // The Durability value is the index into kSynchronousPragma, so the enumerators and the array
    // must keep the same order.
    rc = sqlite3_exec(db, kSynchronousPragma[static_cast<int>(durability)], nullptr, nullptr,
                      nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kConnectionTuning, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return MapSqliteError(rc);
  DWORD error = EnsureSchema(db);
  if (error == kDbErrorForeignFile) {
    // Closing would checkpoint another program's write-ahead log into it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    CLIENTDB_TRACE(kTraceError, "Connection::Open", "connection",
                   "Not a client database of this console, left as it is: %s", path.c_str());
  }
  if (error != 0) return error;
  *out = std::move(connection);
  return 0;
}

Connection::~Connection() {
  for (sqlite3_stmt*& stmt : statements_) {
    // Statements go first: sqlite3_close refuses with SQLITE_BUSY while any is left, and the
    // handle would stay open.
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  sqlite3_close(db_);
}

sqlite3_stmt* Connection::Prepared(StmtId id, DWORD* error) {
  // A reference to the cache slot, so the prepare below fills the cache itself; a failed one
  // leaves null there and the next call tries again.
  sqlite3_stmt*& stmt = statements_[id];
  if (stmt == nullptr) {
    int rc =
        sqlite3_prepare_v3(db_, kStatementSql[id], -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      stmt = nullptr;
      *error = MapSqliteError(rc);
      return nullptr;
    }
  }
  return stmt;
}

Statement::Statement(Connection& connection, StmtId id) : stmt_(connection.Prepared(id, &error_)) {}

Statement::~Statement() {
  if (stmt_ != nullptr) {
    // Without the reset a half-read query would keep its read transaction open, and reset alone
    // keeps the old bindings for the next use.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

bool Statement::Step(DWORD* error) {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // *error is written only on failure, so the caller must set it to 0 beforehand to tell the end
  // of the rows from an error.
  if (rc != SQLITE_DONE) *error = MapSqliteError(rc);
  return false;
}

DWORD Statement::Run(int* rcOut) {
  int rc = sqlite3_step(stmt_);
  if (rcOut != nullptr) *rcOut = rc;
  if (rc == SQLITE_DONE) return 0;
  if (rc == SQLITE_ROW) return kDbErrorInternal;
  return MapSqliteError(rc);
}

bool Connection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Transaction::Transaction(Connection& connection)
    : connection_(connection), nested_(connection.InTransaction()) {
  // nested_ is settled before this runs, because BeginLevel itself opens a transaction and
  // InTransaction would then answer true for the outermost level too.
  error_ = BeginLevel(connection_, nested_);
  open_ = error_ == 0;
}

Transaction::~Transaction() {
  if (open_) RollbackLevel(connection_, nested_);
}

DWORD Transaction::Commit() {
  DWORD error = CommitLevel(connection_, nested_);
  // After a failed commit open_ stays true, so the destructor rolls the level back.
  if (error == 0) open_ = false;
  return error;
}

}  // namespace clientdb
