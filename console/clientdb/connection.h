// One SQLite connection with its prepared statements, used by one thread.
#ifndef ROSTER_CONSOLE_CLIENTDB_CONNECTION_H_
#define ROSTER_CONSOLE_CLIENTDB_CONNECTION_H_

#include <array>
#include <memory>
#include <string>

#include "console/clientdb/statements.h"
#include "roster/wintypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace clientdb {

// How long a statement waits for another connection's lock.
inline constexpr int kBusyTimeoutMs = 10000;

class Connection {
 public:
  // Opens the database file at `path` (UTF-8), creating it and its schema
  // on first use. 0 or an error value.
  static DWORD Open(const std::string& path, std::unique_ptr<Connection>* out);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The statement `id`, prepared on first use and kept. Null with *error set.
  sqlite3_stmt* Prepared(StmtId id, DWORD* error);
  sqlite3* handle() const { return db_; }
  // Open DBBeginTransaction brackets of the calling thread (transaction.cc).
  int& bracketDepth() { return bracketDepth_; }
  int bracketDepth() const { return bracketDepth_; }
  // Whether a transaction is open, so that a new one nests as a savepoint.
  bool InTransaction() const;
  // Opened immutable, in a folder this process cannot write and without a
  // write-ahead log (connection.cc): it reads the file as it is, takes no
  // lock, and must be opened again once a log appears.
  bool frozen() const { return frozen_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  int bracketDepth_ = 0;
  bool frozen_ = false;
  std::array<sqlite3_stmt*, kStmtCount> statements_{};
};

// One execution of a cached statement: reset and unbound when the scope
// ends, on every path.
class Statement {
 public:
  Statement(Connection& connection, StmtId id);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // 0 when the statement is ready to bind, else why not.
  DWORD error() const { return error_; }
  sqlite3_stmt* get() const { return stmt_; }
  // sqlite3_step; maps a failure to an error value in *error.
  // Returns true for a row, false when done or failed (*error tells).
  bool Step(DWORD* error);
  // Steps to the end, expecting no row. 0 or an error value; `rc` gets
  // the raw result code when not null (to tell constraint failures apart).
  DWORD Run(int* rc = nullptr);

 private:
  sqlite3_stmt* stmt_;
  DWORD error_ = 0;
};

// BEGIN IMMEDIATE for a read-modify-write, or a savepoint when a transaction
// is open already (a caller's bracket); rolled back at scope end unless
// Commit succeeded.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  DWORD error() const { return error_; }
  DWORD Commit();

 private:
  Connection& connection_;
  DWORD error_ = 0;
  bool open_ = false;
  bool nested_ = false;
};

// The statements that open, commit and undo one level of transaction:
// the outermost is a transaction, the ones inside it savepoints.
// `read`: an outermost level for reads only, which takes no lock.
DWORD BeginLevel(Connection& connection, bool nested, bool read = false);
DWORD CommitLevel(Connection& connection, bool nested);
void RollbackLevel(Connection& connection, bool nested);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_CONNECTION_H_
