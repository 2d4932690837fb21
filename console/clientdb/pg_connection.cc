/*
 * Runs prepared statements on one libpq connection and keeps transactions, savepoints and client
 * locks in step with the server. Exec is the centre: it sends pending savepoints before a write,
 * reconnects where that is allowed, prepares a statement on first use and turns a failure into an
 * error value. PgTransaction and the level functions sit on top: the outermost level is a real
 * transaction, inner ones are marks in levels_ that become savepoints at the first write.
 * prepared_ is valid for one session and lockedKeys_ for one transaction at most, so each must be
 * cleared when its scope ends.
 */
#include "console/clientdb/pg_connection.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "console/clientdb/call_detail.h"
#include "console/clientdb/pg_config.h"
#include "console/clientdb/pg_schema.h"
#include "console/clientdb/settings.h"
#include "outside/clientdb.h"

namespace clientdb {

namespace {

constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;

// Applied to every new session. Notices (an existing table, say) are not
// the library's output.
#define SESSION_SETTINGS "SET lock_timeout = 10000; SET client_min_messages = warning; "
constexpr char kSessionFull[] = SESSION_SETTINGS "SET synchronous_commit = on";
constexpr char kSessionNormal[] = SESSION_SETTINGS "SET synchronous_commit = off";
#undef SESSION_SETTINGS
static_assert(kPgLockTimeoutMs == 10000, "the session text sets the lock timeout");

// Keys of the client locks: the GUID key's FNV-1a hash in their own range.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kClientLockSpace = 0x524F5354ull << 32;  // "ROST"

// The upper 32 bits are fixed and the lower 32 come from the hash. Two GUIDs with the same lower
// half share a lock, so one writer may wait for an unrelated one, but the same GUID gives the same
// lock everywhere.
int64_t ClientLockKey(std::string_view key) {
  uint64_t hash = kFnvOffset;
  for (unsigned char c : key) hash = (hash ^ c) * kFnvPrime;
  return static_cast<int64_t>(kClientLockSpace | (hash & 0xFFFFFFFFull));
}

void IgnoreNotice(void*, const char*) {}

// The durability setting as the server's: "normal" lets a commit return
// before its log is on disk (a crash may take the last commits, never the
// database's consistency).
DWORD ApplySession(PGconn* conn) {
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  Durability durability = Durability::kFull;
  if (DWORD error = ReadDurability(&durability)) return error;
  // PQexec stops at the first statement that fails and returns that result, so one status check
  // covers all the settings.
  PGresult* result = PQexec(conn, durability == Durability::kFull ? kSessionFull : kSessionNormal);
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  return ok ? 0 : kDbErrorNoConsole;
}

bool Failed(const PGresult* result) {
  ExecStatusType status = PQresultStatus(result);
  return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
}

// Empty when there is no result or the error has no SQLSTATE; MapPgError takes that for a lost
// connection.
std::string StateOf(const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr ? state : "";
}

uint64_t ReadBigEndian(const unsigned char* bytes, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

// Exact states are tested before the two-character class: 53200 gives kDbErrorNoMemory, while
// 53100 falls through to class 53 and gives kDbErrorIo. kDbErrorBusy covers serialization
// failures, deadlocks, lock timeouts and cancelled statements.
DWORD MapPgError(std::string_view state) {
  if (state.empty()) return kDbErrorIo;  // no answer: the connection went
  if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014") {
    return kDbErrorBusy;
  }
  if (state == "53200") return kDbErrorNoMemory;
  if (state == "XX001" || state == "XX002") return kDbErrorCorrupt;
  if (state == "25P02") return kDbErrorRolledBack;
  if (state == "25006" || state == "42501") return kDbErrorIo;
  const std::string_view cls = state.substr(0, 2);
  if (cls == "53" || cls == "58" || cls == "08") return kDbErrorIo;
  if (cls == "28" || state == "3D000") return kDbErrorNoConsole;
  return kDbErrorInternal;
}

// Keeps the pointer without copying, so the bytes must live until the statement has run. Parameter
// numbers start at 1 as in $1, the arrays at 0.
void PgParams::Bytes(int number, const void* bytes, size_t size) {
  const int i = number - 1;
  // libpq takes a null pointer for NULL: an empty value still needs one.
  static const char kEmpty = 0;
  values_[i] = size == 0 ? &kEmpty : static_cast<const char*>(bytes);
  lengths_[i] = static_cast<int>(size);
  formats_[i] = 1;
}

void PgParams::Int(int number, int64_t value) {
  const int i = number - 1;
  uint64_t bits = static_cast<uint64_t>(value);
  // Filled from the last byte back to give network order: 258 ends in the bytes 1 and 2, and -1 is
  // eight bytes of FF.
  for (int b = 7; b >= 0; --b, bits >>= 8) ints_[i][b] = static_cast<char>(bits & 0xFF);
  values_[i] = ints_[i].data();
  lengths_[i] = 8;
  formats_[i] = 1;
}

void PgParams::Null(int number) { values_[number - 1] = nullptr; }

PgResult::~PgResult() { PQclear(result_); }

PgResult& PgResult::operator=(PgResult&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

int PgResult::rows() const { return result_ != nullptr ? PQntuples(result_) : 0; }

int64_t PgResult::changed() const {
  const char* text = result_ != nullptr ? PQcmdTuples(result_) : "";
  return *text != '\0' ? std::strtoll(text, nullptr, 10) : 0;
}

bool PgResult::IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

int64_t PgResult::Int(int row, int column) const {
  const int size = PQgetlength(result_, row, column);
  const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row, column));
  const uint64_t bits = ReadBigEndian(bytes, size);
  // The cast restores the sign at the column's own width: four bytes FF FF FF FE are 4294967294 as
  // raw bits and -2 as int32_t.
  switch (size) {
    case 2:
      return static_cast<int16_t>(bits);
    case 4:
      return static_cast<int32_t>(bits);
    default:
      return static_cast<int64_t>(bits);
  }
}

// Demands the exact size, so a stored struct of another length is reported as corrupt instead of
// being copied in part or past the end of out.
DWORD PgResult::Blob(int row, int column, void* out, size_t size) const {
  if (IsNull(row, column) || static_cast<size_t>(PQgetlength(result_, row, column)) != size) {
    return kDbErrorCorrupt;
  }
  std::memcpy(out, PQgetvalue(result_, row, column), size);
  return 0;
}

size_t PgResult::BlobPrefix(int row, int column, void* out, size_t capacity) const {
  size_t size = static_cast<size_t>(PQgetlength(result_, row, column));
  if (size > capacity) size = capacity;
  std::memcpy(out, PQgetvalue(result_, row, column), size);
  return size;
}

PgConnection::PgConnection(PGconn* conn, std::string conninfo)
    : conn_(conn), conninfo_(std::move(conninfo)), owner_(getpid()) {}

DWORD PgConnection::Open(const std::string& conninfo, std::unique_ptr<PgConnection>* out) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (conn == nullptr) return kDbErrorNoMemory;
  // Wrapped before the status check, so the early returns below close the connection through the
  // destructor.
  std::unique_ptr<PgConnection> connection(new PgConnection(conn, conninfo));
  if (PQstatus(conn) != CONNECTION_OK) {
    // libpq's own words: host not found, authentication failed, ...
    NoteCallDetail(MaskServerMessage(PQerrorMessage(conn), conninfo));
    return kDbErrorNoConsole;
  }
  if (DWORD error = ApplySession(conn)) return error;
  if (DWORD error = EnsurePgSchema(conn)) return error;
  FoldEndedSessions(conn);
  *out = std::move(connection);
  return 0;
}

PgConnection::~PgConnection() {
  // A child of a fork shares the socket with its parent: a goodbye sent
  // from here would end the parent's session. Only the child's descriptor
  // goes, and libpq's farewell then has nowhere to go.
  if (getpid() != owner_) {
    const int socket = PQsocket(conn_);
    if (socket >= 0) close(socket);
  }
  PQfinish(conn_);
}

// Prepared statements, locks and SET values end with the old session, hence the two resets and the
// new ApplySession. The schema isn't checked again.
DWORD PgConnection::Reconnect() {
  PQreset(conn_);
  prepared_.reset();
  lockedKeys_.clear();
  if (PQstatus(conn_) != CONNECTION_OK) {
    NoteCallDetail(MaskServerMessage(PQerrorMessage(conn_), conninfo_));
    return kDbErrorNoConsole;
  }
  if (DWORD error = ApplySession(conn_)) return error;
  FoldEndedSessions(conn_);
  return 0;
}

bool PgConnection::Aborted() const { return PQtransactionStatus(conn_) == PQTRANS_INERROR; }

// A broken connection has an unknown status and gives false, which is how commit and rollback
// notice that the transaction is gone.
bool PgConnection::InTransaction() const {
  switch (PQtransactionStatus(conn_)) {
    case PQTRANS_INTRANS:
    case PQTRANS_INERROR:
    case PQTRANS_ACTIVE:
      return true;
    default:
      return false;
  }
}

// The innermost level with a savepoint, or a call's own transaction, is
// undone by its owner; a failure anywhere else loses the whole transaction
// (a caller's bracket then answers kDbErrorRolledBack).
void PgConnection::AbandonAbortedTransaction() {
  if (PQtransactionStatus(conn_) != PQTRANS_INERROR) return;
  if (!levels_.empty() ? levels_.back() : (bracketDepth_ == 0 && callDepth_ > 0)) return;
  PQclear(PQexec(conn_, "ROLLBACK"));
  lockedKeys_.clear();
}

bool PgConnection::PopLevel() {
  if (levels_.empty()) return false;
  const bool issued = levels_.back();
  levels_.pop_back();
  return issued;
}

// Goes from the outermost level inwards, so the savepoints nest like the levels and an issued
// level has no unissued one around it. That is why Exec looks only at the last entry.
DWORD PgConnection::IssueLevels() {
  for (size_t i = 0; i < levels_.size(); ++i) {
    if (levels_[i]) continue;
    PgResult result;
    if (DWORD error = Exec(kPgSavepoint, &result)) return error;
    levels_[i] = true;
  }
  return 0;
}

// Only a statement outside any bracket or call may reconnect and run a second time. Inside one,
// the earlier work went with the connection, and a repeat would stand alone.
DWORD PgConnection::Exec(int id, const PgStatement& statement, const PgParams& params,
                         PgResult* result, std::string* sqlState) {
  if (id < 0 || id >= kPgMaxStatements) return kDbErrorInternal;
  const bool inCall = bracketDepth_ > 0 || callDepth_ > 0;
  // INSERT, UPDATE, DELETE: the levels get their savepoints first.
  const char first = statement.sql[0];
  if ((first == 'I' || first == 'U' || first == 'D') && !levels_.empty() && !levels_.back()) {
    if (DWORD error = IssueLevels()) return error;
  }
  for (int attempt = 0;; ++attempt) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      // A transaction lost with its connection is not run again here.
      if (inCall || attempt > 1) return kDbErrorIo;
      if (DWORD error = Reconnect()) return error;
    }
    PGresult* raw = nullptr;
    // Prepared once per session under a name such as "roster7". If preparing fails, raw stays set,
    // the execution is skipped and the error handling below takes over.
    if (!prepared_.test(id)) {
      Oid types[PgParams::kMax];
      const int count = static_cast<int>(std::strlen(statement.params));
      for (int i = 0; i < count; ++i) {
        types[i] = statement.params[i] == 'b' ? kByteaOid : kInt8Oid;
      }
      const std::string name = "roster" + std::to_string(id);
      raw = PQprepare(conn_, name.c_str(), statement.sql, count, types);
      if (!Failed(raw)) {
        prepared_.set(id);
        PQclear(raw);
        raw = nullptr;
      }
    }
    if (raw == nullptr) {
      const std::string name = "roster" + std::to_string(id);
      // The final 1 asks for binary results, which PgResult::Int and Blob depend on.
      raw = PQexecPrepared(conn_, name.c_str(), static_cast<int>(std::strlen(statement.params)),
                           params.values(), params.lengths(), params.formats(), 1);
    }
    if (raw != nullptr && !Failed(raw)) {
      *result = PgResult(raw);
      return 0;
    }
    const std::string state = StateOf(raw);
    if (raw != nullptr) NoteCallDetail(MaskServerMessage(PQresultErrorMessage(raw), conninfo_));
    PQclear(raw);
    if (raw == nullptr) return kDbErrorNoMemory;
    if (PQstatus(conn_) != CONNECTION_OK && !inCall && attempt == 0) continue;  // once more
    AbandonAbortedTransaction();
    if (sqlState != nullptr) *sqlState = state;
    return MapPgError(state);
  }
}

// A key is remembered only once the lock statement has succeeded, so a failed try can be repeated,
// while a lock already held costs no further round trip.
DWORD PgConnection::LockClient(std::string_view key) {
  if (!InTransaction() || Snapshot()) return 0;
  const int64_t lock = ClientLockKey(key);
  if (lockedKeys_.count(lock) != 0) return 0;
  PgParams params;
  params.Int(1, lock);
  PgResult result;
  if (DWORD error = Exec(kPgLockKey, params, &result)) return error;
  lockedKeys_.insert(lock);
  return 0;
}

// A nested level only leaves a mark; the savepoint waits for the first write, so a level that just
// reads sends nothing.
DWORD PgBeginLevel(PgConnection& connection, bool nested) {
  if (nested) {
    connection.PushLevel();
    return 0;
  }
  PgResult result;
  return connection.Exec(kPgBegin, &result);
}

// The aborted state is checked first because the server answers COMMIT there by rolling back
// without an error, which would look like success.
DWORD PgCommitLevel(PgConnection& connection, bool nested) {
  // The server may have lost the whole transaction (its connection, or an
  // aborted statement): nothing is left to commit.
  if (!connection.InTransaction() || connection.Aborted()) return kDbErrorRolledBack;
  PgResult result;
  if (nested) {
    // An inner level's work joins the level around it.
    if (!connection.LevelIssued()) return connection.PopLevel(), 0;
    // The level stays on the stack if the release fails, so a later rollback still finds it.
    DWORD error = connection.Exec(kPgRelease, &result);
    if (error == 0) connection.PopLevel();
    return error;
  }
  DWORD error = connection.Exec(kPgCommit, &result);
  if (error == 0) connection.ForgetLocks();
  return error;
}

void PgRollbackLevel(PgConnection& connection, bool nested) {
  // Popped even when the transaction is already gone, to keep levels_ matched with the open
  // scopes.
  const bool issued = nested && connection.PopLevel();
  if (!connection.InTransaction()) return;  // rolled back already
  PgResult result;
  if (!nested) {
    connection.ForgetLocks();
    connection.Exec(kPgRollback, &result);
    return;
  }
  if (!issued) return;  // nothing written at this level
  // Locks taken since the savepoint are released with it.
  connection.ForgetLocks();
  // Rolling back to a savepoint leaves the savepoint itself in place, so it is released as well.
  if (connection.Exec(kPgRollbackTo, &result) == 0) connection.Exec(kPgRelease, &result);
}

PgTransaction::PgTransaction(PgConnection& connection)
    : connection_(connection), nested_(connection.InTransaction()) {
  error_ = PgBeginLevel(connection_, nested_);
  open_ = error_ == 0;
  if (open_) ++connection_.callDepth();
}

PgTransaction::~PgTransaction() {
  if (open_) {
    // The depth drops only after the rollback, so Exec still sees an open call and won't reconnect
    // to repeat the statement.
    PgRollbackLevel(connection_, nested_);
    --connection_.callDepth();
  }
}

// A failed commit leaves open_ set, and the destructor then rolls the level back.
DWORD PgTransaction::Commit() {
  DWORD error = PgCommitLevel(connection_, nested_);
  if (error == 0) {
    open_ = false;
    --connection_.callDepth();
  }
  return error;
}

}  // namespace clientdb
