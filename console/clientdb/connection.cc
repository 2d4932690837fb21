#include "console/clientdb/connection.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

// How a file in a folder this process cannot write is opened. SQLite
// cannot create the write-ahead log and its index there, so a read-write
// open (or a read-only one without them) fails. Read-only, then, and when
// there is no log either, immutable: without a log no writer is at work
// (a WAL writer keeps it while its connection is open), and none of this
// process's user can start one there. A writer of another user that can
// write the folder creates the log; the connection is then opened again
// (backend_access.cc) without the flag, reading through the log.
struct OpenMode {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  std::string name;
  bool frozen = false;
};

std::string UriPath(const std::string& path) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri;
}

OpenMode ModeFor(const std::string& path) {
  OpenMode mode;
  mode.name = path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (access(folder.c_str(), W_OK) == 0) return mode;
  mode.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  if (access((path + "-wal").c_str(), F_OK) != 0) {
    mode.flags |= SQLITE_OPEN_URI;
    mode.name = UriPath(path) + "?immutable=1";
    mode.frozen = true;
  }
  return mode;
}

}  // namespace

DWORD Connection::Open(const std::string& path, std::unique_ptr<Connection>* out) {
  ConfigureSqliteOnce();
  Durability durability = Durability::kFull;
  if (DWORD error = ReadDurability(&durability)) return error;
  sqlite3* db = nullptr;
  // One thread per connection: SQLite's own connection mutex is not needed.
  const OpenMode mode = ModeFor(path);
  int rc = sqlite3_open_v2(mode.name.c_str(), &db, mode.flags, nullptr);
  if (rc != SQLITE_OK) {
    DWORD error = db == nullptr ? kDbErrorNoMemory : MapSqliteError(rc);
    sqlite3_close(db);
    return error;
  }
  std::unique_ptr<Connection> connection(new Connection(db));
  connection->frozen_ = mode.frozen;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  rc = sqlite3_exec(db, kConnectionPragmas, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, kSynchronousPragma[static_cast<int>(durability)], nullptr, nullptr,
                      nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kConnectionTuning, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return MapSqliteError(rc);
  int64_t mapBytes = -1;
  if (DWORD error = ReadMapBytes(&mapBytes)) return error;
  if (mapBytes >= 0) {
    const std::string pragma = "PRAGMA mmap_size = " + std::to_string(mapBytes);
    rc = sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return MapSqliteError(rc);
  }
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
