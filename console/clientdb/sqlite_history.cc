// The SQLite backend: the dashboard's history of counts. Its table is made
// by the first snapshot (no schema version of its own: a database without
// it, an older one or a restored copy, simply has no history yet).
#include <sqlite3.h>

#include <cstring>

#include "console/clientdb/history_columns.h"
#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/sqlite_bind.h"
#include "console/clientdb/sqlite_error.h"

namespace clientdb {
namespace {

// Stores dashboard counts as one row per snapshot and reads them back in time order. Adding a
// snapshot creates the table if needed, inserts the row and deletes rows older than the caller's
// limit, all before a single commit. Reading first checks that the table exists, then appends each
// matching row to the caller's list. In both directions the struct passes through an array of
// integers, whose order must match the column order in the SQL.
constexpr const char* kHistoryTable =
    "CREATE TABLE IF NOT EXISTS summary_history (time INTEGER NOT NULL, hours INTEGER NOT NULL, "
    "total INTEGER NOT NULL, connected INTEGER NOT NULL, disconnected INTEGER NOT NULL, "
    "up_to_date INTEGER NOT NULL, outdated INTEGER NOT NULL, inactive INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS summary_history_time ON summary_history(time);";

// One statement prepared for this call (a snapshot every few minutes does
// not need the cache of the per-client statements).
class OneStatement {
 public:
  OneStatement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  // After a failed prepare stmt_ is still null, and sqlite3_finalize does nothing with null.
  ~OneStatement() { sqlite3_finalize(stmt_); }
  OneStatement(const OneStatement&) = delete;
  OneStatement& operator=(const OneStatement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  DWORD error() const { return rc_ == SQLITE_OK ? 0 : MapSqliteError(rc_); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// For statements that return no rows: a row counts as a failure here too, since only SQLITE_DONE
// gives 0.
DWORD Done(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  return rc == SQLITE_DONE ? 0 : MapSqliteError(rc);
}

}  // namespace

DWORD SqliteBackend::AddSnapshot(const SUMMARYSNAPSHOT& s, int64_t dropBefore) {
  Transaction transaction(*connection_);
  if (DWORD error = transaction.error()) return error;
  sqlite3* db = connection_->handle();
  // Must run before the two prepares below, because SQLite resolves table names when it prepares a
  // statement.
  const int rc = sqlite3_exec(db, kHistoryTable, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return MapSqliteError(rc);
  OneStatement insert(db,
                      "INSERT INTO summary_history(time, hours, total, connected, disconnected, "
                      "up_to_date, outdated, inactive) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  DWORD error = insert.error();
  const auto values = HistoryColumns(s);
  for (int i = 0; error == 0 && i < kHistoryColumns; ++i) {
    // SQLite numbers parameters from 1 but the array starts at 0, so values[0] goes to ?1, the
    // time.
    error = BindInt(insert.get(), i + 1, values[static_cast<size_t>(i)]);
  }
  if (error == 0) error = Done(insert.get());
  if (error != 0) return error;
  // The limit itself is kept: with dropBefore 1000, a row at 999 goes and one at 1000 stays. The
  // row just inserted is not exempt.
  OneStatement drop(db, "DELETE FROM summary_history WHERE time < ?1");
  error = drop.error();
  if (error == 0) error = BindInt(drop.get(), 1, dropBefore);
  if (error == 0) error = Done(drop.get());
  if (error != 0) return error;
  return transaction.Commit();
}

DWORD SqliteBackend::GetSnapshots(int64_t since, ListBuffer* entries) {
  sqlite3* db = connection_->handle();
  // Asked first because preparing a SELECT on a missing table fails, which would turn an empty
  // history into an error.
  OneStatement exists(db,
                      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                      "'summary_history'");
  if (DWORD error = exists.error()) return error;
  const int found = sqlite3_step(exists.get());
  if (found == SQLITE_DONE) return 0;  // no snapshot taken yet
  if (found != SQLITE_ROW) return MapSqliteError(found);
  OneStatement select(db,
                      "SELECT time, hours, total, connected, disconnected, up_to_date, outdated, "
                      "inactive FROM summary_history WHERE time >= ?1 ORDER BY time");
  DWORD error = select.error();
  if (error == 0) error = BindInt(select.get(), 1, since);
  if (error != 0) return error;
  int rc;
  // Rows are appended as they are read, so a failure midway leaves the earlier ones in entries.
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    auto* e = static_cast<SUMMARYSNAPSHOT*>(entries->Append());
    if (e == nullptr) return kDbErrorNoMemory;
    std::array<int64_t, kHistoryColumns> columns{};
    for (int i = 0; i < kHistoryColumns; ++i) {
      // Result columns count from 0, unlike bound parameters.
      columns[static_cast<size_t>(i)] = sqlite3_column_int64(select.get(), i);
    }
    const SUMMARYSNAPSHOT s = SnapshotOfColumns(columns);
    std::memcpy(e, &s, sizeof(s));
  }
  return rc == SQLITE_DONE ? 0 : MapSqliteError(rc);
}

}  // namespace clientdb
