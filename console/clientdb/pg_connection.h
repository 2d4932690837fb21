// One PostgreSQL connection with its prepared statements, used by one
// thread, and the values and results of one statement.
#ifndef ROSTER_CONSOLE_CLIENTDB_PG_CONNECTION_H_
#define ROSTER_CONSOLE_CLIENTDB_PG_CONNECTION_H_

#include <sys/types.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "console/clientdb/pg_statements.h"
#include "roster/wintypes.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace clientdb {

// How long a statement waits for another connection's lock, as SQLite's
// busy timeout.
inline constexpr int kPgLockTimeoutMs = 10000;

// The values of one statement, all in binary form. Bytes are not copied:
// they must outlive the execution. An unset value is NULL.
class PgParams {
 public:
  static constexpr int kMax = kPgClientParamCount;
  void Bytes(int number, const void* bytes, size_t size);
  void Bytes(int number, const std::string& bytes) { Bytes(number, bytes.data(), bytes.size()); }
  void Int(int number, int64_t value);
  void Null(int number);

  const char* const* values() const { return values_.data(); }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  std::array<const char*, kMax> values_{};
  std::array<int, kMax> lengths_{};
  std::array<int, kMax> formats_{};
  std::array<std::array<char, 8>, kMax> ints_{};
};

// A statement's result, cleared when the scope ends.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  PGresult* get() const { return result_; }
  int rows() const;
  // Rows that an INSERT, UPDATE or DELETE changed.
  int64_t changed() const;
  bool IsNull(int row, int column) const;
  int64_t Int(int row, int column) const;
  // Copies a bytea of exactly `size` bytes; kDbErrorCorrupt otherwise.
  DWORD Blob(int row, int column, void* out, size_t size) const;
  // A bytea into `out` of `capacity` bytes: the bytes copied.
  size_t BlobPrefix(int row, int column, void* out, size_t capacity) const;

 private:
  PGresult* result_ = nullptr;
};

class PgConnection {
 public:
  // Connects with the libpq connection string and makes sure the schema
  // is there. 0 or an error value.
  static DWORD Open(const std::string& conninfo, std::unique_ptr<PgConnection>* out);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs the prepared statement `id` (prepared on first use). 0 or an
  // error value; `sqlState` (when not null) gets the SQLSTATE of a
  // failure. A connection found lost outside a transaction is opened
  // again and the statement run once more. A failure that leaves the
  // server's transaction aborted, outside any savepoint of a call, rolls
  // it back at once: nothing of it can commit.
  DWORD Exec(PgStmtId id, const PgParams& params, PgResult* result,
             std::string* sqlState = nullptr) {
    return Exec(id, kPgStatements[id], params, result, sqlState);
  }
  DWORD Exec(PgStmtId id, PgResult* result) { return Exec(id, PgParams(), result); }
  // The same for a statement of a fixed list kept beside its call
  // (pg_query.cc), numbered from kPgStmtCount on, below kPgMaxStatements.
  DWORD Exec(int number, const PgStatement& statement, const PgParams& params, PgResult* result,
             std::string* sqlState = nullptr);

  // Inside a transaction, serialises read-modify-writes of one client:
  // held until the transaction ends. Nothing outside one, nor in a read
  // bracket.
  DWORD LockClient(std::string_view key);
  // Reads lock what they read (the start of a read-modify-write): inside a
  // transaction that is not a read bracket's snapshot.
  bool ReadsLock() const { return InTransaction() && !Snapshot(); }
  // The outermost bracket is a read bracket: one snapshot, no locks.
  void SetSnapshot(bool snapshot) { snapshot_ = snapshot; }
  bool Snapshot() const { return snapshot_ && bracketDepth_ > 0; }

  // Whether a transaction is open on the server.
  bool InTransaction() const;
  // Whether the server aborted the open transaction: it can only roll back.
  bool Aborted() const;
  // Open DBBeginTransaction brackets of the calling thread.
  int& bracketDepth() { return bracketDepth_; }
  int bracketDepth() const { return bracketDepth_; }
  // Open transaction levels of calls of their own (PgTransaction).
  int& callDepth() { return callDepth_; }

  // Forgets the client locks taken since they may have been released.
  void ForgetLocks() { lockedKeys_.clear(); }

  // Levels inside the transaction (savepoints), innermost last. A level's
  // savepoint is made only before its first write: a level that only
  // reads costs nothing, and what it locked stays locked when it ends
  // (a rolled-back savepoint would release its locks).
  void PushLevel() { levels_.push_back(false); }
  // Whether the innermost level has its savepoint; removes the level.
  bool PopLevel();
  bool LevelIssued() const { return !levels_.empty() && levels_.back(); }

 private:
  PgConnection(PGconn* conn, std::string conninfo);
  DWORD Reconnect();
  void AbandonAbortedTransaction();
  // Makes the savepoints of the levels that have none yet.
  DWORD IssueLevels();

  PGconn* conn_;
  std::string conninfo_;
  pid_t owner_;  // the process that opened it; a forked child never uses it
  int bracketDepth_ = 0;
  int callDepth_ = 0;
  bool snapshot_ = false;
  std::bitset<kPgMaxStatements> prepared_;
  std::unordered_set<int64_t> lockedKeys_;
  std::vector<bool> levels_;  // per level: its savepoint is made
};

// BEGIN for a call that makes several statements, or a savepoint when a
// transaction is open already (a caller's bracket); rolled back at scope
// end unless Commit succeeded.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection);
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;

  DWORD error() const { return error_; }
  DWORD Commit();

 private:
  PgConnection& connection_;
  DWORD error_ = 0;
  bool open_ = false;
  bool nested_ = false;
};

// The statements that open, commit and undo one level of transaction.
DWORD PgBeginLevel(PgConnection& connection, bool nested);
DWORD PgCommitLevel(PgConnection& connection, bool nested);
void PgRollbackLevel(PgConnection& connection, bool nested);

// A SQLSTATE as an error value; constraint failures are the caller's.
DWORD MapPgError(std::string_view sqlState);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_PG_CONNECTION_H_
